#pragma once
// Builders of small NITRO 2D files (NCGR, NSCR) and of any file whose block tags are stored last byte
// first (the fonts use the same frame).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::test {

// One block: `tag` as it reads ("CHAR"); it is stored reversed ("RAHC"). The size field is 8 plus the
// data's length unless `size` overrides it.
struct ReversedBlock {
    std::string tag;
    std::vector<uint8_t> data;
    std::optional<uint32_t> size = {};
};

struct ReversedFile {
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> data_offsets;  // per block, absolute offset of its data (block start + 8)
};

// A 16-byte header (magic, byte-order mark, version, file size, header size 16, block count), then the
// blocks back to back.
ReversedFile reversed_tag_file(std::string_view magic, const std::vector<ReversedBlock>& blocks,
                               uint16_t version = 0x0100);

struct CharSpec {
    uint16_t tiles_high = 1;
    uint16_t tiles_wide = 1;
    uint32_t format = 3;  // 3: 4 bits per pixel
    uint32_t mapping = 0;
    uint32_t layout = 0;  // low byte 1: linear
    std::vector<uint8_t> pixels;
    std::optional<uint32_t> size = {};    // default: the pixels' length
    std::optional<uint32_t> offset = {};  // default: 24, right after the fields
};

// CHAR block data: the seven fields, then the pixels.
std::vector<uint8_t> char_data(const CharSpec& spec);
// "RGCN" file with the one CHAR block.
std::vector<uint8_t> ncgr_file(const CharSpec& spec);

struct ScrnSpec {
    uint16_t width = 256;
    uint16_t height = 192;
    uint16_t color_mode = 0;
    uint16_t bg_type = 0;
    std::vector<uint8_t> entries;
    std::optional<uint32_t> size = {};  // default: the entries' length
};

// SCRN block data: the five fields, then the map entries.
std::vector<uint8_t> scrn_data(const ScrnSpec& spec);
// "RCSN" file with the one SCRN block.
std::vector<uint8_t> nscr_file(const ScrnSpec& spec);

}  // namespace vl::test
