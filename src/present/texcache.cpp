/*
 * Computes a texture's content key, decodes whole textures to images, and maps keys or asset names
 * to PNG files for dumps and mods. A key lookup gathers the texel, index and palette bytes that
 * the parameter word selects and hashes them with its size and format bits, so the key follows the
 * content and not its address. Dumping and mod loading share one list of candidate paths, which is
 * why a dumped picture can be edited and found again under the same name.
 */
#include "present/texcache.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "common/digest.hpp"
#include "common/error.hpp"
#include "common/folders.hpp"
#include "common/safe_path.hpp"
#include "gfx/raster3d_inputs.hpp"
#include "gfx/texel.hpp"
#include "machine/ram.hpp"
#include "present/png.hpp"

namespace vl::texcache {

namespace {

// Hashes exactly `count` bytes: those of `data` first, zeros for the rest.
uint64_t hash_part(uint64_t h, std::span<const uint8_t> data, uint64_t count) {
    // Clamped because first() must not be asked for more bytes than the span holds; the shortfall
    // is hashed as zeros below.
    const uint64_t have = std::min<uint64_t>(count, data.size());
    h = fnv1a64(data.first(size_t(have)), h);
    for (uint64_t i = have; i < count; ++i) h *= fnv1a64_prime;  // XOR with a zero byte changes nothing
    return h;
}

// Texel bytes of each format for n texels.
uint64_t texel_bytes(uint32_t format, uint64_t n) {
    // For an 8x8 texture (n = 64), format 2 packs four texels to a byte and takes 16 bytes, format
    // 3 packs two and takes 32, and format 7 uses two bytes per texel and takes 128.
    switch (format) {
    case 0: return 2 * n;
    case 1: return n;
    case 2: return n / 4;
    case 3: return n / 2;
    case 4: return n;
    case 5: return n / 4;
    case 6: return n;
    default: return 2 * n;
    }
}

// Indexed by format, at two bytes per colour: format 3 has 16 colours, so 32 bytes. Formats 0 and
// 7 use no palette here, and the 0 for format 5 is not read because key_of works out that length
// from the index data.
constexpr std::array<uint64_t, 8> palette_bytes = {0, 64, 8, 32, 512, 0, 16, 0};

}  // namespace

uint64_t key_of(uint32_t param, std::span<const uint8_t> texels, std::span<const uint8_t> index,
                std::span<const uint8_t> palette) {
    // The size fields are powers of two above 8: a field of 2 gives 32 texels, and the largest, 7,
    // gives 1024.
    const uint64_t w = uint64_t(8) << ((param >> 20) & 7);
    const uint64_t h = uint64_t(8) << ((param >> 23) & 7);
    const uint64_t n = w * h;
    const uint32_t format = (param >> 26) & 7;
    // Keeps bits 20 to 29 and drops the rest, the texel address among them, so the same picture
    // loaded elsewhere in memory keeps its key.
    const uint32_t head = param & 0x3FF00000;
    const std::array<uint8_t, 4> head_bytes = {uint8_t(head), uint8_t(head >> 8), uint8_t(head >> 16),
                                               uint8_t(head >> 24)};
    uint64_t k = fnv1a64(head_bytes);
    k = hash_part(k, texels, texel_bytes(format, n));
    if (format == 0 || format == 7) return k;
    if (format != 5) return hash_part(k, palette, palette_bytes[format]);
    // One 16-bit entry per 4x4 block: n / 16 entries of two bytes.
    const uint64_t index_count = n / 8;
    k = hash_part(k, index, index_count);
    // The palette is hashed up to the furthest byte that some block can reach. The low 14 bits of
    // an entry count steps of 4 bytes, and 8 bytes cover its four colours: entry 0x8003 reaches 3
    // * 4 + 8 = 20. Missing index bytes read as 0, so the length is at least 8.
    uint64_t end = 0;
    for (uint64_t i = 0; i < n / 16; ++i) {
        const uint64_t lo = 2 * i < index.size() ? index[size_t(2 * i)] : 0;
        const uint64_t hi = 2 * i + 1 < index.size() ? index[size_t(2 * i + 1)] : 0;
        end = std::max(end, ((lo | hi << 8) & 0x3FFF) * 4 + 8);
    }
    return hash_part(k, palette, end);
}

std::optional<uint64_t> key(std::span<const uint8_t> texture_image, std::span<const uint8_t> palette_space,
                            uint32_t param, uint32_t palette_base) {
    // An empty space would make the wrap in gather a division by zero.
    if (texture_image.empty()) broken_invariant("content key over an empty texture-image space");
    const uint32_t format = (param >> 26) & 7;
    if (format == 0) return std::nullopt;
    const uint64_t n = (uint64_t(8) << ((param >> 20) & 7)) * (uint64_t(8) << ((param >> 23) & 7));
    const uint64_t len = texture_image.size();
    // Copies the bytes out one by one because a texture may run past the end of the space and
    // continue at its start, which a single span cannot express.
    auto gather = [&](uint64_t start, uint64_t count) {
        std::vector<uint8_t> out(static_cast<size_t>(count));
        for (uint64_t i = 0; i < count; ++i) out[size_t(i)] = texture_image[size_t((start + i) % len)];
        return out;
    };
    const uint64_t a = uint64_t(param & 0xFFFF) * 8;
    const std::vector<uint8_t> texels = gather(a, texel_bytes(format, n));
    std::vector<uint8_t> index;
    if (format == 5) index = gather(0x20000 + uint64_t(param & 0x3FFF) * 4 + (a >= 0x40000 ? 0x1000 : 0), n / 8);
    // The palette base counts steps of 8 bytes for format 2 and of 16 for the others: base 3 is
    // byte 24 or byte 48.
    const uint32_t start = format == 2 ? palette_base * 8 : palette_base * 16;
    // A start beyond the space gives an empty span, which key_of hashes as zeros.
    const std::span<const uint8_t> palette =
        start < palette_space.size() ? palette_space.subspan(start) : std::span<const uint8_t>{};
    return key_of(param, texels, index, palette);
}

Image decode(const raster3d::TexelMemory& mem, uint32_t param, uint32_t palette_base) {
    const raster3d::Texture tx = raster3d::texture(param, palette_base);
    const uint32_t w = 8u << ((param >> 20) & 7), h = 8u << ((param >> 23) & 7);
    Image out(w, h);
    for (uint32_t t = 0; t < h; ++t)
        for (uint32_t s = 0; s < w; ++s) {
            const raster3d::Texel texel = raster3d::sample(mem, tx, int32_t(s), int32_t(t));
            // Texels that are not present are skipped and keep what the new image holds.
            if (texel.present) out.at(s, t) = texel.rgba;
        }
    return out;
}

Image decode(const Ram& ram, uint32_t param, uint32_t palette_base) {
    raster3d::TexelMemory mem;
    raster3d::fill_texel_memory(mem, ram.vram);
    return decode(mem, param, palette_base);
}

std::vector<std::filesystem::path> hires_paths(const std::filesystem::path& root, std::string_view kind,
                                               uint64_t key, const std::optional<std::string>& name) {
    const std::filesystem::path folder = root / std::filesystem::path(std::string(kind));
    std::vector<std::filesystem::path> out;
    // Asset names come from the player's files and an editable index: one that could leave the kind
    // folder is not used, and the picture goes by its key alone.
    if (name) {
        if (auto rel = safe_relative_path(*name)) {
            std::filesystem::path p = folder / *rel;
            // Appended, not set as the extension, so a name with a dot keeps all its parts: a.b
            // becomes a.b.png.
            p += ".png";
            out.push_back(std::move(p));
        }
    }
    // Added in every case, so the list is never empty and dump may take its front.
    out.push_back(folder / (hex16(key) + ".png"));
    return out;
}

Dumps::Dumps(std::filesystem::path root, Tell tell) : root_(std::move(root)), tell_(std::move(tell)) {
    // A folder that cannot be made otherwise just stays empty.
    if (auto made = folders::make(root_); !made) failed(made.error());
}

void Dumps::dump(std::string_view kind, uint64_t key, const std::optional<std::string>& name,
                 const Image& image) const {
    if (image.width == 0 || image.height == 0) return;
    const std::filesystem::path target = hires_paths(root_, kind, key, name).front();
    std::error_code ec;
    // The status of the link itself is asked for, so a link whose target is missing also counts as
    // something standing there and is left alone.
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) return;
    if (auto written = png::write_rgba_new(target, image.width, image.height, to_rgba8(image), true); !written)
        failed(written.error());
}

void Dumps::failed(const Error& e) const {
    // The kind is tested first so that other failures do not use up the single message. The
    // exchange is atomic because passes on different threads share this object, and just one of
    // them may tell.
    if (e.kind == Error::Kind::Foreign && !told_.exchange(true))
        tell_(fmt::format("texture dumps: {}\n", e.message));
}

bool has_mod(const std::filesystem::path& root, std::string_view kind, uint64_t key,
             const std::optional<std::string>& name) {
    for (const auto& p : hires_paths(root, kind, key, name)) {
        std::error_code ec;
        // The error_code form does not throw; a path that cannot be examined counts as absent. The
        // contents are not read, so a damaged PNG gives true here although load_mod may find
        // nothing.
        if (std::filesystem::is_regular_file(p, ec)) return true;
    }
    return false;
}

std::optional<ModImage> load_mod(const std::filesystem::path& root, std::string_view kind, uint64_t key,
                                 const std::optional<std::string>& name) {
    for (const auto& p : hires_paths(root, kind, key, name)) {
        auto pic = png::read_rgba(p);
        if (!pic) continue;
        return ModImage{pic->width, pic->height, std::move(pic->rgba)};
    }
    return std::nullopt;
}

}  // namespace vl::texcache
