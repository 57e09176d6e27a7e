/*
 * Decodes PNG files into packed RGBA8 pictures and encodes such pictures into newly made PNG
 * files. libpng leaves a failed call by longjmp, so each direction has three layers: the public
 * function owns the file, buffers and libpng structs, a guarded function calls setjmp, and a body
 * function makes the calls that may jump. The error callback leaves its text in a Context owned by
 * the public function, which turns it into a Result error once the libpng structs are destroyed.
 * On reading, the size check comes between header and pixels, so an oversized picture is refused
 * before its rows are allocated.
 */
#include "present/png.hpp"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "common/files.hpp"

namespace vl::png {

namespace {

// libpng reports errors by longjmp. Every function between a setjmp and the libpng calls below holds only
// trivially destructible locals; the C++ objects they fill live in the caller, reached through pointers.
struct Context {
    // A fixed array, so that storing the text allocates nothing just before a jump; a longer
    // message is cut to 199 characters.
    char message[200] = {};
};

// libpng requires that an error callback does not return, so this one ends by jumping to the
// setjmp in guarded_read or guarded_write.
void on_error(png_structp p, png_const_charp msg) {
    auto* ctx = static_cast<Context*>(png_get_error_ptr(p));
    std::snprintf(ctx->message, sizeof ctx->message, "%s", msg ? msg : "unknown error");
    png_longjmp(p, 1);
}

void on_warning(png_structp, png_const_charp) {}

struct Decoded {
    uint32_t width = 0, height = 0;
    int colour_type = 0;
    size_t row_bytes = 0;
    std::vector<uint8_t> rows;  // the decoded image, row_bytes per row
    std::vector<png_bytep> row_pointers;
    bool too_large = false;
};

void read_body(png_structp p, png_infop info, Decoded* out) {
    png_read_info(p, info);
    // The transformations must be chosen after the header is read and before png_read_update_info,
    // which makes the getters below report the converted format. A palette image 10 pixels wide
    // with transparency then reports 40 bytes per row.
    png_set_expand(p);
    png_set_strip_16(p);
    png_set_interlace_handling(p);
    png_read_update_info(p, info);
    out->width = png_get_image_width(p, info);
    out->height = png_get_image_height(p, info);
    out->colour_type = png_get_color_type(p, info);
    out->row_bytes = png_get_rowbytes(p, info);
    // Computed in 64 bits: the side limits set in read_rgba keep the product at or below 2^42.
    // 4096 x 4096 gives exactly 64 MiB and passes, 4097 x 4096 is refused.
    const uint64_t rgba = uint64_t(out->width) * out->height * 4;
    const uint64_t decoded = uint64_t(out->row_bytes) * out->height;
    if (rgba > max_image_bytes || decoded > max_image_bytes) {
        out->too_large = true;
        return;
    }
    out->rows.resize(size_t(decoded));
    out->row_pointers.resize(out->height);
    // The pointers reach into rows, so rows must not be resized between here and the end of
    // png_read_image.
    for (uint32_t y = 0; y < out->height; ++y) out->row_pointers[y] = out->rows.data() + size_t(y) * out->row_bytes;
    png_read_image(p, out->row_pointers.data());
}

// True when the body ran to the end; false after a libpng error (the message is in ctx).
bool guarded_read(png_structp p, png_infop info, Decoded* out) {
    // The jump returns here a second time with a nonzero value. It is valid only while this
    // function is still active, which is why the body is called from here.
    if (setjmp(png_jmpbuf(p))) return false;
    read_body(p, info, out);
    return true;
}

void write_body(png_structp p, png_infop info, uint32_t width, uint32_t height, const uint8_t* rgba) {
    png_set_IHDR(p, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(p, info);
    for (uint32_t y = 0; y < height; ++y) png_write_row(p, rgba + size_t(y) * width * 4);
    png_write_end(p, info);
}

bool guarded_write(png_structp p, png_infop info, uint32_t width, uint32_t height, const uint8_t* rgba) {
    if (setjmp(png_jmpbuf(p))) return false;
    write_body(p, info, width, height, rgba);
    return true;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

Result<Picture> read_rgba(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
    if (!file) return fail(fmt::format("{}: {}", path.string(), std::strerror(errno)), Error::Kind::Io);
    std::setvbuf(file.get(), nullptr, _IOFBF, 8192);

    Context ctx;
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning);
    if (!p) return fail(fmt::format("{}: cannot start the PNG decoder", path.string()));
    png_infop info = png_create_info_struct(p);
    if (!info) {
        png_destroy_read_struct(&p, nullptr, nullptr);
        return fail(fmt::format("{}: cannot start the PNG decoder", path.string()));
    }
    // These limits act while the header is read: a side above 1048576 raises a libpng error and is
    // reported as damaged, not through too_large.
    png_set_user_limits(p, 1u << 20, 1u << 20);
    png_set_chunk_malloc_max(p, max_chunk_bytes);
    png_set_chunk_cache_max(p, 128);
    png_init_io(p, file.get());

    Decoded d;
    const bool ok = guarded_read(p, info, &d);
    png_destroy_read_struct(&p, &info, nullptr);
    if (!ok) return fail(fmt::format("{}: damaged PNG: {}", path.string(), ctx.message), Error::Kind::Damaged);
    if (d.too_large)
        return fail(fmt::format("{}: PNG of {}x{} is larger than {} MiB", path.string(), d.width, d.height,
                                max_image_bytes >> 20),
                    Error::Kind::Damaged);

    int channels = 0;
    switch (d.colour_type) {
    case PNG_COLOR_TYPE_GRAY: channels = 1; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default:
        return fail(fmt::format("{}: PNG colour type {} after expansion", path.string(), d.colour_type),
                    Error::Kind::Damaged);
    }
    // Guarantees that the copy loop below stays inside each decoded row, since it reads width *
    // channels bytes from it.
    if (d.row_bytes < size_t(d.width) * size_t(channels))
        return fail(fmt::format("{}: PNG rows shorter than their pixels", path.string()), Error::Kind::Damaged);

    Picture out{d.width, d.height, std::vector<uint8_t>(size_t(d.width) * d.height * 4)};
    for (uint32_t y = 0; y < d.height; ++y) {
        const uint8_t* row = d.rows.data() + size_t(y) * d.row_bytes;
        uint8_t* dst = out.rgba.data() + size_t(y) * d.width * 4;
        for (uint32_t x = 0; x < d.width; ++x, dst += 4) {
            const uint8_t* s = row + size_t(x) * size_t(channels);
            switch (channels) {
            case 1: dst[0] = dst[1] = dst[2] = s[0], dst[3] = 255; break;
            case 2: dst[0] = dst[1] = dst[2] = s[0], dst[3] = s[1]; break;
            case 3: dst[0] = s[0], dst[1] = s[1], dst[2] = s[2], dst[3] = 255; break;
            default: std::memcpy(dst, s, 4); break;
            }
        }
    }
    return out;
}

Result<void> write_rgba_new(const std::filesystem::path& path, uint32_t width, uint32_t height,
                            std::span<const uint8_t> rgba, bool make_folders) {
    // Both checks come before the file is made, so bad arguments leave nothing on disk. A 0 x 0
    // picture with no bytes passes this one and is caught by the next.
    if (rgba.size() != size_t(width) * height * 4)
        return fail(fmt::format("{}: {} bytes for a {}x{} RGBA picture", path.string(), rgba.size(), width, height));
    if (width == 0 || height == 0) return fail(fmt::format("{}: empty picture", path.string()));
    auto made = files::create_new(path, make_folders);
    if (!made) return fail(fmt::format("{}: {}", path.string(), made.error().message), made.error().kind);
    std::unique_ptr<std::FILE, FileCloser> file(::fdopen(made->file.get(), "wb"));
    if (!file) {
        made->remove();
        return fail(fmt::format("{}: {}", path.string(), std::strerror(errno)), Error::Kind::Io);
    }
    // The stream now owns the descriptor, so the first owner must give it up or it would be closed
    // twice.
    made->file.release();
    std::setvbuf(file.get(), nullptr, _IOFBF, 8192);

    Context ctx;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning);
    png_infop info = p ? png_create_info_struct(p) : nullptr;
    bool ok = p && info;
    if (ok) {
        png_init_io(p, file.get());
        ok = guarded_write(p, info, width, height, rgba.data());
    }
    png_destroy_write_struct(&p, info ? &info : nullptr);
    // Output is buffered, so a full disk may show only at the flush or the close. The file is
    // therefore closed by hand here, as FileCloser ignores the result of fclose.
    const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    const bool closed = std::fclose(file.release()) == 0;
    if (ok && flushed && closed) return {};
    made->remove();
    return fail(fmt::format("{}: cannot write the PNG: {}", path.string(), ok ? "write failed" : ctx.message),
                Error::Kind::Io);
}

}  // namespace vl::png
