#include "gfx/ppu_hi.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/error.hpp"
#include "common/pools.hpp"
#include "gfx/ppu_compose.hpp"
#include "machine/ram.hpp"

namespace vl::ppu {

std::optional<uint32_t> Shadow::index_of(uint32_t offset) const {
    if (writes.empty() || width == 0) return std::nullopt;
    // Unsigned, so an offset below the first write wraps to the end of the capture instead of going negative.
    const uint32_t i = ((offset - writes.front().offset) >> 1) & 0xFFFF;
    if (i >= writes.size()) return std::nullopt;
    return i;
}

bool Shadow::current(const Vram& vram) const {
    if (bank >= vram::bank_count) return false;
    const std::vector<uint8_t>& b = vram.banks[bank];
    for (const CaptureWrite& w : writes) {
        if (size_t(w.offset) + 1 >= b.size()) return false;
        if (b[w.offset] != uint8_t(w.value) || b[w.offset + 1] != uint8_t(w.value >> 8)) return false;
    }
    return true;
}

bool Shadow::has_picture(uint32_t scale) const {
    if (width == 0 || writes.empty() || scale == 0) return false;
    const uint64_t rows = (uint64_t(writes.size()) + width - 1) / width;
    return uint64_t(hi.size()) >= rows * width * scale * scale;
}

std::optional<ShadowHit> find_in_bank(std::span<const Shadow* const> shadows, uint32_t bank, uint32_t offset) {
    for (const Shadow* sh : shadows) {
        if (!sh || sh->bank != bank) continue;
        if (const auto i = sh->index_of(offset)) return ShadowHit{sh, *i % sh->width, *i / sh->width};
    }
    return std::nullopt;
}

std::optional<ShadowHit> find_shadow(const Vram& vram, std::span<const Shadow* const> shadows, uint32_t address) {
    const uint32_t m = vram::unmirror(address);
    if (m == 0) return std::nullopt;
    for (uint32_t k = 0; k < vram::bank_count; k++) {
        const Mapping& map = vram.mappings[k];
        if (map.tag != Mapping::Tag::Cpu || map.payload > m) continue;
        const uint32_t rel = m - map.payload;
        if ((rel & 1) || rel >= vram.banks[k].size()) continue;
        if (const auto hit = find_in_bank(shadows, k, rel)) return hit;
    }
    return std::nullopt;
}

std::optional<ShadowHit> Hi::find(const Ram& ram, uint32_t address) const { return find_shadow(ram.vram, shadows, address); }

namespace {

// What the renderers read of a Hi, checked once: only shadows with a picture at the scale take part.
struct View {
    std::vector<const Shadow*> shadows;
    uint32_t s = 1;
    size_t width = 0, height = 0;  // of the picture at the scale
    const uint16_t* layer = nullptr;
    const uint8_t* coverage = nullptr;
};

View view_of(const Hi& hi) {
    if (hi.scale == 0) broken_invariant("ppu: a resolution factor of 0");
    View v;
    v.s = hi.scale;
    v.width = size_t(screen_width) * v.s;
    v.height = size_t(screen_height) * v.s;
    const size_t pixels = v.width * v.height;
    if (!hi.layer.empty()) {
        if (hi.layer.size() != pixels) broken_invariant("ppu: a 3D layer must be (256 s) x (192 s)");
        v.layer = hi.layer.data();
        if (!hi.coverage.empty()) {
            if (hi.coverage.size() != pixels) broken_invariant("ppu: 3D coverage must be (256 s) x (192 s)");
            v.coverage = hi.coverage.data();
        }
    }
    for (const Shadow* sh : hi.shadows)
        if (sh && sh->has_picture(v.s)) v.shadows.push_back(sh);
    return v;
}

// How a line stores its colours: as they are (graphics_at) ...
struct Plain {
    using T = uint16_t;
    T operator()(uint16_t c) const { return c; }
};

// ... or as the RGBA bytes of the screen with master brightness (render_hi), looked up per channel. Each
// table entry holds its channel's byte where it lies in memory, so ORing the three and alpha gives the pixel.
struct Rgba {
    using T = uint32_t;
    std::array<uint32_t, 32> r{}, g{}, b{};
    uint32_t alpha = 0;
    T operator()(uint16_t c) const { return r[c & 31] | g[(c >> 5) & 31] | b[(c >> 10) & 31] | alpha; }
};

Rgba rgba_sink(const Ram& ram, uint32_t reg_base) {
    // The 32 grey levels through the same conversion and brightness as the native screen.
    std::array<uint16_t, 32> greys;
    for (uint16_t k = 0; k < 32; k++) greys[k] = uint16_t(k | k << 5 | k << 10);
    std::array<uint8_t, 32 * 4> bytes;
    to_rgba(greys, bytes);
    brightness(ram, reg_base, bytes);
    Rgba sink;
    const auto word = [](size_t at, uint8_t v) {
        uint8_t px[4] = {0, 0, 0, 0};
        px[at] = v;
        uint32_t w;
        std::memcpy(&w, px, 4);
        return w;
    };
    for (size_t k = 0; k < 32; k++) {
        sink.r[k] = word(0, bytes[4 * k]);
        sink.g[k] = word(1, bytes[4 * k + 1]);
        sink.b[k] = word(2, bytes[4 * k + 2]);
    }
    sink.alpha = word(3, 255);
    return sink;
}

// The sub-pixel of a shadow's picture that output sub-pixel (sx, sy) of a candidate shows, mirrored within the
// block when the candidate is flipped.
uint16_t hi_colour(const View& v, const ShadowHit& hit, const Source& src, uint32_t sx, uint32_t sy) {
    return hit.shadow->hi_at(v.s, hit.x, hit.y, src.flip_x() ? v.s - 1 - sx : sx, src.flip_y() ? v.s - 1 - sy : sy);
}

// Line y of an engine at the factor: the s rows from `out` on, `stride` colours apart. A pixel without a
// captured candidate and without drawn 3D sub-pixels is composed once for its whole block.
template <class Sink>
void hi_line(const Scan& scan, const View& v, const Vram& vram, int y, typename Sink::T* out, size_t stride, const Sink& sink) {
    const uint32_t s = v.s;
    BgRows rows;
    scan.bg_rows(y, {}, rows);
    Px list[max_cands], sub[max_cands];
    int found[max_cands];
    ShadowHit hits[max_cands];
    for (int x = 0; x < screen_width; x++) {
        uint8_t window = 0;
        const int n = scan.cands(rows, x, y, list, window);
        int nf = 0;
        if (!v.shadows.empty()) {
            for (int i = 0; i < n; i++) {
                if (list[i].source.kind != SourceKind::VramAddress) continue;
                if (const auto hit = find_shadow(vram, v.shadows, list[i].source.address())) {
                    found[nf] = i;
                    hits[nf++] = *hit;
                }
            }
        }
        const bool here3d = v.layer && scan.has_3d && (window & 1);
        const size_t origin = size_t(y) * s * v.width + size_t(x) * s;  // the block's first layer pixel
        bool drawn = false;
        for (uint32_t sy = 0; here3d && !drawn && sy < s; sy++)
            for (uint32_t sx = 0; sx < s; sx++) drawn |= (v.layer[origin + sy * v.width + sx] & 0x8000) != 0;
        typename Sink::T* block = out + size_t(x) * s;
        if (nf == 0 && !drawn) {
            const typename Sink::T c = sink(compose(list, n, window, scan.blend));
            for (uint32_t sy = 0; sy < s; sy++) std::fill_n(block + sy * stride, s, c);
            continue;
        }
        // Without captured candidates only the 3D sub-pixel changes across the block: the picture without it is
        // composed once, and with it once per distinct 3D colour in a row.
        const uint16_t plain = nf == 0 ? compose(list, n, window, scan.blend) : uint16_t(0);
        if (nf == 0) std::copy_n(list, n, sub);
        uint16_t last_l3 = 0, last_with = 0;
        for (uint32_t sy = 0; sy < s; sy++) {
            const uint16_t* layer_row = drawn ? v.layer + origin + sy * v.width : nullptr;
            const uint8_t* coverage_row = drawn && v.coverage ? v.coverage + origin + sy * v.width : nullptr;
            typename Sink::T* row = block + sy * stride;
            for (uint32_t sx = 0; sx < s; sx++) {
                if (nf != 0) {
                    std::copy_n(list, n, sub);
                    for (int f = 0; f < nf; f++) {
                        Px& p = sub[found[f]];
                        p.colour = uint16_t(0x8000 | hi_colour(v, hits[f], p.source, sx, sy));
                    }
                }
                const uint16_t l3 = layer_row ? layer_row[sx] : uint16_t(0);
                const uint16_t without = nf == 0 ? plain : compose(sub, n, window, scan.blend);
                uint16_t c = without;
                if (l3 & 0x8000) {
                    if (nf != 0 || l3 != last_l3) {
                        sub[n] = Px{Source{}, l3, 0, scan.bg0_priority, 0};
                        last_with = compose(sub, n + 1, window, scan.blend);
                        last_l3 = l3;
                    }
                    const uint32_t k = coverage_row ? coverage_row[sx] : 16;
                    // A partly covered edge pixel mixes the pictures with and without the 3D layer.
                    c = k - 1 < 15 ? weigh(without, 16 - k, last_with, k) : last_with;
                }
                row[sx] = sink(c);
            }
        }
    }
}

// Line y of a bank shown in VRAM display mode at the factor: captured words replaced by their shadows.
template <class Sink>
void vram_line(const std::vector<uint8_t>& bank, uint32_t bank_index, const View& v, int y, typename Sink::T* out,
               size_t stride, const Sink& sink) {
    const uint32_t s = v.s;
    for (uint32_t x = 0; x < uint32_t(screen_width); x++) {
        const uint32_t off = uint32_t(y) * 512 + x * 2;
        const uint16_t native = off + 1 < bank.size() ? uint16_t(bank[off] | bank[off + 1] << 8) : uint16_t(0);
        const auto hit = find_in_bank(v.shadows, bank_index, off);
        typename Sink::T* block = out + size_t(x) * s;
        for (uint32_t sy = 0; sy < s; sy++)
            for (uint32_t sx = 0; sx < s; sx++)
                block[sy * stride + sx] = sink(hit ? hit->shadow->hi_at(s, hit->x, hit->y, sx, sy) : native);
    }
}

}  // namespace

std::vector<uint16_t> graphics_at(const Ram& ram, Engine engine, const Hi& hi) {
    const View v = view_of(hi);
    const Scan scan(ram, engine);
    std::vector<uint16_t> out(v.width * v.height);
    pools::parallel_for(size_t(screen_height), [&](size_t y) {
        hi_line(scan, v, ram.vram, int(y), out.data() + y * v.s * v.width, v.width, Plain{});
    });
    return out;
}

std::vector<uint8_t> render_hi(const Ram& ram, Engine engine, const Hi& hi) {
    const View v = view_of(hi);
    const uint32_t base = reg_base_of(engine);
    const uint32_t dispcnt = ram.read(base, 4);
    const uint32_t mode = (dispcnt >> 16) & 3;
    std::vector<uint8_t> rgba(v.width * v.height * 4, 0xFF);
    if (mode == 0 || (dispcnt & 0x80)) return rgba;
    // The lines write their pixels straight as RGBA: four bytes a pixel in storage from operator new, which is
    // aligned for them.
    const Rgba sink = rgba_sink(ram, base);
    uint32_t* pixels = reinterpret_cast<uint32_t*>(rgba.data());
    if (engine == Engine::A && mode == 2) {
        const uint32_t bank = (dispcnt >> 18) & 3;
        pools::parallel_for(size_t(screen_height), [&](size_t y) {
            vram_line(ram.vram.banks[bank], bank, v, int(y), pixels + y * v.s * v.width, v.width, sink);
        });
        return rgba;
    }
    if (v.shadows.empty() && (!v.layer || engine == Engine::B)) {
        // Nothing to enhance: the native picture, each pixel grown into its block.
        const std::vector<uint16_t> native = graphics_at(ram, engine, std::span<const uint16_t>{});
        pools::parallel_for(size_t(screen_height), [&](size_t y) {
            uint32_t* row = pixels + y * v.s * v.width;
            for (size_t x = 0; x < size_t(screen_width); x++)
                for (uint32_t sy = 0; sy < v.s; sy++)
                    std::fill_n(row + sy * v.width + x * v.s, v.s, sink(native[y * screen_width + x]));
        });
        return rgba;
    }
    const Scan scan(ram, engine);
    pools::parallel_for(size_t(screen_height), [&](size_t y) {
        hi_line(scan, v, ram.vram, int(y), pixels + y * v.s * v.width, v.width, sink);
    });
    return rgba;
}

std::vector<uint16_t> capture_image_hi(const Ram& ram, uint32_t control, const Hi& hi) {
    const View v = view_of(hi);
    const uint32_t s = v.s;
    const uint32_t eva = std::min(control & 31u, 16u);
    const uint32_t evb = std::min((control >> 8) & 31u, 16u);
    const auto [w, h] = capture_size(control);
    const uint32_t mode = (control >> 29) & 3;
    const uint32_t src_b = ((control >> 26) & 3) * 0x8000;

    // Source A at the factor, 256 s wide; only composed when the mode reads it.
    std::vector<uint16_t> a;
    std::span<const uint16_t> a_pic;
    if (mode != 1) {
        if (!(control & (1u << 24))) {
            a = graphics_at(ram, Engine::A, hi);
            for (uint16_t& p : a) p |= 0x8000;
            a_pic = a;
        } else if (v.layer) {
            a_pic = hi.layer;
        } else {
            a.assign(v.width * v.height, 0);
            a_pic = a;
        }
    }
    const uint32_t bank_b = (ram.read(0x04000000, 4) >> 18) & 3;
    const std::vector<uint8_t>& bytes_b = ram.vram.banks[bank_b];

    const size_t out_width = size_t(w) * s;
    std::vector<uint16_t> out(out_width * h * s);
    pools::parallel_for(size_t(h), [&](size_t r) {
        for (uint32_t c = 0; c < w; c++) {
            uint16_t b = 0;
            std::optional<ShadowHit> hit;
            if (mode != 0) {
                const uint32_t off = (src_b + uint32_t(r) * 512 + c * 2) & 0x1FFFE;
                b = off + 1 < bytes_b.size() ? uint16_t(bytes_b[off] | bytes_b[off + 1] << 8) : uint16_t(0);
                hit = find_in_bank(v.shadows, bank_b, off);
            }
            for (uint32_t sy = 0; sy < s; sy++) {
                const size_t i = r * s + sy;
                for (uint32_t sx = 0; sx < s; sx++) {
                    const size_t j = size_t(c) * s + sx;
                    const uint16_t bv = hit ? hit->shadow->hi_at(s, hit->x, hit->y, sx, sy) : b;
                    uint16_t value;
                    switch (mode) {
                    case 0: value = a_pic[i * v.width + j]; break;
                    case 1: value = bv; break;
                    default: value = capture_blend(a_pic[i * v.width + j], eva, bv, evb); break;
                    }
                    out[i * out_width + j] = value;
                }
            }
        }
    });
    return out;
}

}  // namespace vl::ppu
