#pragma once
// Reader of NITRO 3D files (texture archives and models): the block table, the TEX0 block's header and
// its texture and palette dictionaries. It only locates texels and palettes; nothing is decoded here.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace vl::nns3d {

using bytes::Bytes;

// Block tag (file order) -> absolute offset of the block's tag.
using BlockMap = std::map<std::string, uint64_t>;

struct TexEntry {
    std::string name;
    uint64_t offset = 0;  // bytes from the texture data (4x4 texel data for format 5)
    uint64_t width = 0;
    uint64_t height = 0;
    uint32_t params = 0;  // the whole texture parameter word
    uint32_t format = 0;
    bool color0_transparent = false;
};

struct PalEntry {
    std::string name;
    uint64_t offset = 0;  // bytes from the palette data
};

struct Tex0 {
    std::vector<TexEntry> textures;
    std::vector<PalEntry> palettes;
    std::shared_ptr<const std::vector<uint8_t>> data;  // the whole file
    // Absolute file offsets; not checked against the file's length, so clip before taking bytes.
    uint64_t tex_data = 0;
    uint64_t tex4x4_data = 0;
    uint64_t tex4x4_index = 0;
    uint64_t pal_data = 0;
};

struct DictEntry {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The file's blocks; a later block with the same tag replaces an earlier one.
Result<BlockMap> file_blocks(Bytes file);

// The TEX0 block starting at absolute offset `block`; the result shares `data`.
Result<Tex0> parse_tex0(std::shared_ptr<const std::vector<uint8_t>> data, uint64_t block);

// The (name, entry bytes) pairs of the dictionary at absolute offset `dict`, in stored order.
Result<std::vector<DictEntry>> read_dict(Bytes file, uint64_t dict);

}  // namespace vl::nns3d
