#pragma once
// Builders of small NITRO 3D files: the block-offset table, dictionaries and a TEX0 block.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vl::test {

struct Nitro3dFile {
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> block_offsets;  // absolute offset of each block's tag
};

// A 16-byte header, the table of block offsets, then each block's bytes as given (tag included).
Nitro3dFile nitro3d_file(std::string_view magic, const std::vector<std::vector<uint8_t>>& blocks);

// A block: the tag in file order, a size of 8 plus the data's length, then the data.
std::vector<uint8_t> nitro3d_block(std::string_view tag, const std::vector<uint8_t>& data);

struct DictItem {
    std::string name;  // bytes of the stored name, up to 16; shorter names are padded with zeros
    std::vector<uint8_t> entry;  // padded with zeros or cut to the entry size
};

// A dictionary: count, the unread search tree, the entry section with `entry_size`-byte entries, the names.
std::vector<uint8_t> nitro_dict(const std::vector<DictItem>& items, uint16_t entry_size);

struct TextureSpec {
    std::string name;
    uint32_t params = 0;  // the texture parameter word: texel offset / 8 in the low half
};

struct PaletteSpec {
    std::string name;
    uint16_t offset8 = 0;  // palette offset / 8
};

struct Tex0Spec {
    std::vector<TextureSpec> textures;
    std::vector<PaletteSpec> palettes;
    std::vector<uint8_t> texels;
    std::vector<uint8_t> texels4x4;
    std::vector<uint8_t> index4x4;
    std::vector<uint8_t> colors;
};

// A TEX0 block (tag included) and where its parts lie, from the block's start.
struct Tex0Block {
    std::vector<uint8_t> bytes;
    uint32_t tex_dict = 0;
    uint32_t pal_dict = 0;
    uint32_t tex_data = 0;
    uint32_t tex4x4_data = 0;
    uint32_t tex4x4_index = 0;
    uint32_t pal_data = 0;
};

// Texture entries are 8 bytes (the parameter word and a zero word), palette entries 4.
Tex0Block tex0_block(const Tex0Spec& spec);

struct Btx0File {
    std::vector<uint8_t> bytes;
    uint64_t tex0 = 0;  // absolute offset of the TEX0 block
    Tex0Block block;
};

// A file of the one TEX0 block.
Btx0File btx0_file(const Tex0Spec& spec, std::string_view magic = "BTX0");

}  // namespace vl::test
