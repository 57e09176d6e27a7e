#pragma once
// Writers of real PNG files of every colour type and depth (palette, grey with a transparency chunk,
// 16-bit samples), for the tests of mods and dumps.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vl::test {

struct PngSpec {
    uint32_t width = 1;
    uint32_t height = 1;
    int colour_type = 0;  // PNG_COLOR_TYPE_*
    int bit_depth = 8;
    std::vector<uint8_t> rows;            // packed samples, rows one after another, big-endian 16-bit samples
    std::vector<uint8_t> palette;         // RGB triples, for palette images
    std::vector<uint8_t> trns_alpha;      // palette images: alpha per entry
    std::vector<uint16_t> trns_colour;    // grey: one value; RGB: three values
};

// Writes the PNG (creating parent folders) and returns its bytes as written.
std::vector<uint8_t> write_png(const std::filesystem::path& path, const PngSpec& spec);

// An 8-bit RGBA PNG of the given pixels.
std::vector<uint8_t> write_rgba_png(const std::filesystem::path& path, uint32_t width, uint32_t height,
                                    const std::vector<uint8_t>& rgba);

}  // namespace vl::test
