#pragma once
// Reader of NITRO 2D graphics files: the character data of NCGR files and the screen data of NSCR files.
//
// Only the block list and the header fields are read; nothing decodes tiles or pixels. The magic is not
// compared: callers choose files by their extension. Tags are stored last byte first ("RAHC" is "CHAR").

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace vl::nns2d {

using bytes::Bytes;
using bytes::u32at;

// Block tag -> absolute offset of the block's data (the byte after its 8-byte header).
using BlockMap = std::map<std::string, uint64_t>;

struct Ncgr {
    std::vector<uint8_t> data;  // the character bytes
    uint32_t tiles_high = 0;
    uint32_t tiles_wide = 0;
    uint32_t bits_per_pixel = 0;  // 4 or 8
    uint32_t mapping = 0;         // the mapping word as stored
    bool linear = false;          // bitmap layout rather than tiles
};

struct Nscr {
    std::vector<uint8_t> data;  // the tile map entries
    uint32_t width = 0;         // pixels
    uint32_t height = 0;
    uint32_t color_mode = 0;
    uint32_t bg_type = 0;
};

// The file's blocks; a later block with the same tag replaces an earlier one.
Result<BlockMap> blocks(Bytes file);

// The data offset of the block with this tag, or "missing block <tag>".
Result<uint64_t> block(const BlockMap& map, std::string_view tag);

Result<Ncgr> parse_ncgr(Bytes file);
Result<Nscr> parse_nscr(Bytes file);

}  // namespace vl::nns2d
