/*
 * Writes a PNG through libpng from packed rows, then reads the file back so that callers get the
 * bytes on disk. write_rgba_png only fills in a spec and hands it to write_png.
 */
#include "support/png_files.hpp"

#include <png.h>

#include <cstdio>
#include <stdexcept>

#include "common/files.hpp"

namespace vl::test {

std::vector<uint8_t> write_png(const std::filesystem::path& path, const PngSpec& spec) {
    std::filesystem::create_directories(path.parent_path());
    // Everything with a destructor exists before the setjmp below.
    std::vector<png_color> pal;
    // Takes whole RGB triples only; one or two bytes left at the end are ignored.
    for (size_t i = 0; i + 2 < spec.palette.size(); i += 3)
        pal.push_back(png_color{spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
    std::FILE* f = std::fopen(path.c_str(), "wbe");
    if (!f) throw std::runtime_error("cannot create " + path.string());
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    // With no error handler given, libpng reports a failure by jumping back here. The jump runs no
    // destructors, so this branch releases the libpng structs and the file itself before throwing.
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        std::fclose(f);
        throw std::runtime_error("libpng failed writing " + path.string());
    }
    png_init_io(p, f);
    png_set_IHDR(p, info, spec.width, spec.height, spec.bit_depth, spec.colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!pal.empty()) png_set_PLTE(p, info, pal.data(), int(pal.size()));
    png_color_16 tc{};
    // Palette alphas win when both kinds of transparency are given. A colour of any size other
    // than one is read as RGB and must hold three values.
    if (!spec.trns_alpha.empty()) {
        png_set_tRNS(p, info, spec.trns_alpha.data(), int(spec.trns_alpha.size()), nullptr);
    } else if (!spec.trns_colour.empty()) {
        if (spec.trns_colour.size() == 1) tc.gray = spec.trns_colour[0];
        else tc.red = spec.trns_colour[0], tc.green = spec.trns_colour[1], tc.blue = spec.trns_colour[2];
        png_set_tRNS(p, info, nullptr, 0, &tc);
    }
    png_write_info(p, info);
    // Follows from width, depth and colour type: four pixels of 2 bits take one byte. The spec's
    // rows must hold this many bytes times the height.
    const size_t row_bytes = png_get_rowbytes(p, info);
    for (uint32_t y = 0; y < spec.height; ++y)
        png_write_row(p, const_cast<png_bytep>(spec.rows.data() + size_t(y) * row_bytes));
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    // Closing flushes the buffered output, so it has to come before the read.
    std::fclose(f);
    return files::read(path).value_or(std::vector<uint8_t>{});
}

std::vector<uint8_t> write_rgba_png(const std::filesystem::path& path, uint32_t width, uint32_t height,
                                    const std::vector<uint8_t>& rgba) {
    PngSpec s;
    s.width = width;
    s.height = height;
    s.colour_type = PNG_COLOR_TYPE_RGBA;
    s.rows = rgba;
    return write_png(path, s);
}

}  // namespace vl::test
