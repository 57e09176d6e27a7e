#include "gfx/ppu_scan.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/error.hpp"
#include "common/guest_math.hpp"
#include "common/pools.hpp"
#include "machine/ram.hpp"

namespace vl::ppu {

namespace {

constexpr uint32_t region_span = 0x200000;

// A Px written as two 8-byte stores: building a temporary and copying it costs a store-forwarding stall per
// pixel, and field by field costs seven stores.
static_assert(sizeof(Px) == 16 && offsetof(Px, source) == 0 && offsetof(Source, value) == 0 &&
              offsetof(Source, kind) == 4 && offsetof(Source, flips) == 5 && offsetof(Px, colour) == 8 &&
              offsetof(Px, layer) == 10 && offsetof(Px, priority) == 11 && offsetof(Px, alpha) == 12);
inline void set(Px& p, Source src, uint16_t colour, uint8_t layer, uint8_t priority, uint8_t alpha) {
    const uint64_t lo = uint64_t(src.value) | uint64_t(src.kind) << 32 | uint64_t(src.flips) << 40;
    const uint64_t hi = uint64_t(colour) | uint64_t(layer) << 16 | uint64_t(priority) << 24 | uint64_t(alpha) << 32;
    unsigned char* d = reinterpret_cast<unsigned char*>(&p);
    std::memcpy(d, &lo, 8);
    std::memcpy(d + 8, &hi, 8);
}

// Character and screen bases of a tiled BG, with engine A's base blocks from display control.
std::pair<uint32_t, uint32_t> tile_bases(const EngineMemory& mem, uint32_t dispcnt, uint16_t cnt) {
    uint32_t chr = ((cnt >> 2) & 15) * 0x4000u;
    uint32_t scr = ((cnt >> 8) & 31) * 0x800u;
    if (mem.engine == Engine::A) {
        chr += ((dispcnt >> 24) & 7) * 0x10000u;
        scr += ((dispcnt >> 27) & 7) * 0x10000u;
    }
    return {chr, scr};
}

// Nibble k of a 4-byte row becomes byte k.
inline uint64_t spread_nibbles(uint32_t b) {
    uint64_t v = b;
    v = (v | v << 16) & 0x0000FFFF0000FFFFull;
    v = (v | v << 8) & 0x00FF00FF00FF00FFull;
    return (v | v << 4) & 0x0F0F0F0F0F0F0F0Full;
}

// Text::tile_row, inlined into the line reader.
[[gnu::always_inline]] inline uint64_t tile_row_of(const Text& t, const EngineMemory& mem, uint16_t entry, uint32_t y) {
    const uint32_t tile = entry & 0x3FF;
    const uint32_t py = (entry & 0x800) ? 7 - (y & 7) : (y & 7);
    const uint64_t row = t.colours256 ? mem.bg_vram.bytes<8>(t.char_base + tile * 64 + py * 8)
                                      : spread_nibbles(uint32_t(mem.bg_vram.bytes<4>(t.char_base + tile * 32 + py * 4)));
    return (entry & 0x400) ? __builtin_bswap64(row) : row;
}

// Line y of a text BG. The line crosses 33 plane tiles when the scroll is not a multiple of 8 (the first and
// last ones in part), 32 when it is; one screen entry and one tile row serve each. Without `Sources` only the
// colours are written.
template <bool Sources>
void text_line(const EngineMemory& mem, const TextPlan& p, int n, int y, Row& row) {
    const Text& t = p.t;
    // Plane sizes are powers of two.
    const uint32_t wmask = t.width_tiles * 8 - 1;
    const uint32_t by = (uint32_t(y) + p.vs) & (t.height_tiles * 8 - 1);
    row.kind = SourceKind::PlanePosition;
    row.layer = uint8_t(n);
    row.priority = p.prio;
    const uint32_t k0 = p.hs & 7, bx_first = p.hs & ~7u;
    const bool ext = t.colours256 && t.ext_palette;
    const uint16_t* marked = t.colours256 ? mem.bg_marked8.data() : mem.bg_marked4.data();
    // Pixels k in [ka, kb) of plane tile i of the line, which lands at screen x = 8 i - k0.
    const auto tile = [&](uint32_t i, uint32_t ka, uint32_t kb) [[gnu::always_inline]] {
        const uint32_t bx = (bx_first + 8 * i) & wmask;
        const uint16_t entry = mem.bg_vram.u16(t.entry_offset(bx, by));
        const uint64_t indices = tile_row_of(t, mem, entry, by);
        const uint16_t* pal = marked + (t.colours256 ? 0 : (entry >> 12) * 16u);
        const uint32_t x0 = 8 * i - k0;
        if (ext) {
            for (uint32_t k = ka; k < kb; k++) {
                const uint8_t idx = uint8_t(indices >> (8 * k));
                row.colour[x0 + k] = idx ? t.colour(mem, entry, idx) : 0;
            }
        } else {
            for (uint32_t k = ka; k < kb; k++) row.colour[x0 + k] = pal[uint8_t(indices >> (8 * k))];
        }
        if constexpr (Sources)
            for (uint32_t k = ka; k < kb; k++) row.source[x0 + k] = Source::plane(bx + k, by).value;
    };
    tile(0, k0, 8);
    // Whole tiles, the common case: the constant bounds let the pixel loop unroll.
    for (uint32_t i = 1; i < 32; i++) tile(i, 0, 8);
    if (k0) tile(32, 0, k0);
}

void affine_line(const EngineMemory& mem, uint32_t dispcnt, int n, int y, bool extended, Row& row) {
    const uint16_t cnt = mem.reg16(0x008 + 2 * uint32_t(n));
    const uint8_t prio = cnt & 3;
    const uint32_t p = 0x020 + uint32_t(n - 2) * 0x10;
    const int32_t pa = int16_t(mem.reg16(p)), pb = int16_t(mem.reg16(p + 2));
    const int32_t pc = int16_t(mem.reg16(p + 4)), pd = int16_t(mem.reg16(p + 6));
    const int32_t rx = sign_extend(mem.reg32(p + 8), 28), ry = sign_extend(mem.reg32(p + 12), 28);
    // Guest arithmetic in 32 bits, wrapping.
    const uint32_t ref_x = uint32_t(rx) + uint32_t(y) * uint32_t(pb);
    const uint32_t ref_y = uint32_t(ry) + uint32_t(y) * uint32_t(pd);
    const bool bitmap = extended && (cnt & 0x80);
    const uint32_t size = (cnt >> 14) & 3;
    uint32_t w = 128u << size, h = 128u << size;
    if (bitmap) {
        static constexpr uint32_t bw[4] = {128, 256, 512, 512}, bh[4] = {128, 256, 256, 512};
        w = bw[size];
        h = bh[size];
    }
    const bool wrap = cnt & 0x2000;
    const bool identity = pa == 0x100 && pb == 0 && pc == 0 && pd == 0x100;
    const auto [chr, scr] = tile_bases(mem, dispcnt, cnt);
    const uint32_t bitmap_base = ((cnt >> 8) & 31) * 0x4000u;
    const bool ext_pal = dispcnt & (1u << 30);
    // Only a direct-colour bitmap shown unscaled names its pixels' VRAM addresses.
    row.kind = bitmap && (cnt & 0x04) && identity ? SourceKind::VramAddress : SourceKind::None;
    row.layer = uint8_t(n);
    row.priority = prio;
    for (uint32_t x = 0; x < uint32_t(screen_width); x++) {
        int64_t u = int32_t(ref_x + x * uint32_t(pa)) >> 8;
        int64_t v = int32_t(ref_y + x * uint32_t(pc)) >> 8;
        row.colour[x] = 0;
        if (wrap) {
            // Plane sizes are powers of two: the mask is the Euclidean remainder.
            u &= int64_t(w - 1);
            v &= int64_t(h - 1);
        } else if (u < 0 || v < 0 || u >= int64_t(w) || v >= int64_t(h)) {
            continue;
        }
        const uint32_t uu = uint32_t(u), vv = uint32_t(v);
        uint16_t colour = 0;
        uint32_t src = 0;
        if (bitmap) {
            if (cnt & 0x04) {
                const uint32_t off = bitmap_base + 2 * (uu + w * vv);
                const uint16_t hw = mem.bg_vram.u16(off);
                if (!(hw & 0x8000)) continue;
                colour = hw;
                src = mem.bg_vram_base + off;
            } else {
                const uint8_t idx = mem.bg_vram.u8(bitmap_base + uu + w * vv);
                if (!idx) continue;
                colour = 0x8000 | mem.bg_palette[idx];
            }
        } else if (extended) {
            const uint16_t entry = mem.bg_vram.u16(scr + 2 * ((w / 8) * (vv / 8) + uu / 8));
            const uint32_t tile = entry & 0x3FF, pal = entry >> 12;
            const uint32_t px = (entry & 0x400) ? 7 - (uu & 7) : (uu & 7);
            const uint32_t py = (entry & 0x800) ? 7 - (vv & 7) : (vv & 7);
            const uint8_t idx = mem.bg_vram.u8(chr + tile * 64 + py * 8 + px);
            if (!idx) continue;
            colour = 0x8000 | (ext_pal ? mem.bg_ext.u16(uint32_t(n) * 0x2000 + pal * 0x200 + idx * 2u) & 0x7FFF
                                       : mem.bg_palette[idx]);
        } else {
            const uint8_t entry = mem.bg_vram.u8(scr + (w / 8) * (vv / 8) + uu / 8);
            const uint8_t idx = mem.bg_vram.u8(chr + entry * 64u + (vv & 7) * 8 + (uu & 7));
            if (!idx) continue;
            colour = 0x8000 | mem.bg_palette[idx];
        }
        row.colour[x] = colour;
        row.source[x] = src;
    }
}

}  // namespace

BgKind bg_kind_of(uint32_t mode, int n) {
    if (n < 2) return BgKind::Text;
    switch (mode & 7) {
    case 1: return n == 3 ? BgKind::Affine : BgKind::Text;
    case 2: return BgKind::Affine;
    case 3: return n == 3 ? BgKind::Extended : BgKind::Text;
    case 4: return n == 2 ? BgKind::Affine : BgKind::Extended;
    case 5: return BgKind::Extended;
    default: return BgKind::Text;
    }
}

EngineMemory::EngineMemory(const Ram& r, Engine e) : ram(&r), engine(e) {
    const bool a = e == Engine::A;
    reg_base = a ? 0x04000000 : 0x04001000;
    bg_vram_base = a ? 0x06000000 : 0x06200000;
    obj_vram_base = a ? 0x06400000 : 0x06600000;
    const uint32_t pal = a ? 0x05000000 : 0x05000400;
    for (uint32_t i = 0; i < 256; i++) {
        bg_palette[i] = uint16_t(r.u8(pal + 2 * i) | r.u8(pal + 2 * i + 1) << 8) & 0x7FFF;
        obj_palette[i] = uint16_t(r.u8(pal + 0x200 + 2 * i) | r.u8(pal + 0x200 + 2 * i + 1) << 8) & 0x7FFF;
    }
    for (uint32_t i = 0; i < 256; i++) {
        bg_marked8[i] = i ? uint16_t(0x8000 | bg_palette[i]) : 0;
        bg_marked4[i] = (i & 15) ? uint16_t(0x8000 | bg_palette[i]) : 0;
        obj_marked8[i] = i ? uint16_t(0x8000 | obj_palette[i]) : 0;
        obj_marked4[i] = (i & 15) ? uint16_t(0x8000 | obj_palette[i]) : 0;
    }
    const uint32_t oam_base = a ? 0x07000000 : 0x07000400;
    for (uint32_t i = 0; i < oam.size(); i++) oam[i] = r.u8(oam_base + i);
    bg_vram = Pages::cpu(r, bg_vram_base, a ? 0x80000 : 0x20000, region_span);
    obj_vram = Pages::cpu(r, obj_vram_base, a ? 0x40000 : 0x20000, region_span);
    bg_ext = Pages::space(r.vram, a ? Mapping::bg_ext_a(0) : Mapping::bg_ext_b(), 0x8000);
    obj_ext = Pages::space(r.vram, a ? Mapping::obj_ext_a() : Mapping::obj_ext_b(), 0x2000);
}

uint16_t EngineMemory::reg16(uint32_t off) const { return uint16_t(ram->read(reg_base + off, 2)); }
uint32_t EngineMemory::reg32(uint32_t off) const { return ram->read(reg_base + off, 4); }

TextPlan::TextPlan(const EngineMemory& mem, uint32_t dispcnt, int n)
    : t(Text::of(mem, dispcnt, n)), hs(mem.reg16(0x010 + 4 * uint32_t(n)) & 0x1FF),
      vs(mem.reg16(0x012 + 4 * uint32_t(n)) & 0x1FF), prio(uint8_t(mem.reg16(0x008 + 2 * uint32_t(n)) & 3)) {}

Text Text::of(const EngineMemory& mem, uint32_t dispcnt, int n) {
    const uint16_t cnt = mem.reg16(0x008 + 2 * uint32_t(n));
    Text t;
    std::tie(t.char_base, t.screen_base) = tile_bases(mem, dispcnt, cnt);
    t.colours256 = cnt & 0x80;
    t.ext_slot = (n < 2 && (cnt & 0x2000)) ? uint32_t(n) + 2 : uint32_t(n);
    const uint32_t size = (cnt >> 14) & 3;
    t.width_tiles = (size & 1) ? 64 : 32;
    t.height_tiles = (size & 2) ? 64 : 32;
    t.ext_palette = dispcnt & (1u << 30);
    return t;
}

uint32_t Text::entry_offset(uint32_t bx, uint32_t by) const {
    const uint32_t block = width_tiles == 64 ? (bx >> 8) + (by >> 8) * 2 : (bx >> 8) + (by >> 8);
    return screen_base + block * 0x800 + ((by >> 3) & 31) * 64 + ((bx >> 3) & 31) * 2;
}

uint64_t Text::tile_row(const EngineMemory& mem, uint16_t entry, uint32_t y) const { return tile_row_of(*this, mem, entry, y); }

uint16_t Text::colour(const EngineMemory& mem, uint16_t entry, uint8_t idx) const {
    const uint32_t pal = entry >> 12;
    if (!colours256) return 0x8000 | mem.bg_palette[pal * 16 + idx];
    if (ext_palette) return 0x8000 | (mem.bg_ext.u16(ext_slot * 0x2000 + pal * 0x200 + idx * 2u) & 0x7FFF);
    return 0x8000 | mem.bg_palette[idx];
}

uint16_t Text::at(const EngineMemory& mem, uint32_t x, uint32_t y) const {
    const uint16_t entry = mem.bg_vram.u16(entry_offset(x, y));
    const uint8_t idx = uint8_t(tile_row(mem, entry, y) >> (8 * (x & 7)));
    return idx ? colour(mem, entry, idx) : 0;
}

namespace {

// The tile layout of one tiled object, decoded once; at() is obj_texel's per-texel part.
struct ObjTiles {
    const EngineMemory* mem = nullptr;
    bool map1d = false, colours256 = false, ext = false;
    uint32_t first = 0;        // 1D: byte offset of the first tile
    uint32_t tiles_per_row = 0;  // 1D: tiles in one row of the object
    uint32_t tile2d = 0;       // 2D: attribute 2 bits 0-9
    uint32_t palette = 0;      // attribute 2 bits 12-15

    ObjTiles(const EngineMemory& m, uint32_t dispcnt, uint16_t attr0, uint16_t attr2, uint32_t width)
        : mem(&m), map1d(dispcnt & 0x10), colours256(attr0 & 0x2000), ext(dispcnt & (1u << 31)),
          first((attr2 & 0x3FFu) * (32u << ((dispcnt >> 20) & 3))), tiles_per_row(width / 8), tile2d(attr2 & 0x3FFu),
          palette(uint32_t(attr2) >> 12) {}

    // Offset in OBJ VRAM of the tile row that holds texel (tx, ty): 8 bytes (256 colours) or 4 (16 colours).
    template <bool C256, bool Map1d>
    uint32_t row_offset_of(uint32_t tx, uint32_t ty) const {
        const uint32_t t = tx / 8 + (ty / 8) * tiles_per_row;
        if constexpr (C256)
            return (Map1d ? first + t * 64 : (tile2d >> 1) * 64 + (tx / 8) * 64 + (ty / 8) * 1024) + (ty & 7) * 8;
        return (Map1d ? first + t * 32 : (ty / 8) * 1024 + (tile2d + tx / 8) * 32) + (ty & 7) * 4;
    }
    uint32_t row_offset(uint32_t tx, uint32_t ty) const {
        if (colours256) return map1d ? row_offset_of<true, true>(tx, ty) : row_offset_of<true, false>(tx, ty);
        return map1d ? row_offset_of<false, true>(tx, ty) : row_offset_of<false, false>(tx, ty);
    }
    // Byte offset in OBJ VRAM of the byte that holds texel (tx, ty).
    template <bool C256, bool Map1d>
    uint32_t texel_offset(uint32_t tx, uint32_t ty) const {
        return row_offset_of<C256, Map1d>(tx, ty) + (C256 ? tx & 7 : (tx & 7) / 2);
    }

    // The palette the indices read, as candidates hold it (0 for index 0), or nullptr for extended palettes.
    const uint16_t* marked() const {
        if (!colours256) return mem->obj_marked4.data() + palette * 16;
        return ext ? nullptr : mem->obj_marked8.data();
    }

    // Colour index `idx` (not 0) as 0x8000 | colour.
    uint16_t colour(uint32_t idx) const {
        if (!colours256) return 0x8000 | mem->obj_palette[palette * 16 + idx];
        if (ext) return 0x8000 | (mem->obj_ext.u16(idx * 2u + palette * 0x200u) & 0x7FFF);
        return 0x8000 | mem->obj_palette[idx];
    }

    uint16_t at(uint32_t tx, uint32_t ty) const {
        const uint32_t off = row_offset(tx, ty);
        uint32_t idx;
        if (colours256) {
            idx = mem->obj_vram.u8(off + (tx & 7));
        } else {
            const uint8_t b = mem->obj_vram.u8(off + (tx & 7) / 2);
            idx = (tx & 1) ? b >> 4 : b & 15;
        }
        return idx ? colour(idx) : 0;
    }

    // The colour indices of texel row ty, texel x at idx[x], for an object `width` wide.
    void row(uint32_t ty, uint32_t width, uint8_t* idx) const {
        for (uint32_t tx = 0; tx < width; tx += 8) {
            const uint32_t off = row_offset(tx, ty);
            const uint64_t v = colours256 ? mem->obj_vram.bytes<8>(off)
                                          : spread_nibbles(uint32_t(mem->obj_vram.bytes<4>(off)));
            std::memcpy(idx + tx, &v, 8);
        }
    }
};

}  // namespace

uint16_t obj_texel(const EngineMemory& mem, uint32_t dispcnt, uint16_t attr0, uint16_t attr2, uint32_t width,
                   uint32_t tx, uint32_t ty) {
    return ObjTiles(mem, dispcnt, attr0, attr2, width).at(tx, ty);
}

std::pair<uint32_t, uint32_t> obj_size(uint32_t shape, uint32_t size) {
    static constexpr uint8_t sizes[3][4][2] = {
        {{8, 8}, {16, 16}, {32, 32}, {64, 64}},
        {{16, 8}, {32, 8}, {32, 16}, {64, 32}},
        {{8, 16}, {8, 32}, {16, 32}, {32, 64}},
    };
    if (shape > 2) return {0, 0};
    return {sizes[shape][size & 3][0], sizes[shape][size & 3][1]};
}

void bg_line(const EngineMemory& mem, uint32_t dispcnt, int n, int y, Row& row) {
    switch (bg_kind_of(dispcnt & 7, n)) {
    case BgKind::Text: text_line<true>(mem, TextPlan(mem, dispcnt, n), n, y, row); break;
    case BgKind::Affine: affine_line(mem, dispcnt, n, y, false, row); break;
    case BgKind::Extended: affine_line(mem, dispcnt, n, y, true, row); break;
    }
}

Scan::Scan(const Ram& ram, Engine e) : mem(ram, e), engine(e) {
    dispcnt = mem.reg32(0x000);
    blend.backdrop = mem.bg_palette[0];
    blend.control = mem.reg16(0x050);
    blend.alpha = mem.reg16(0x052);
    blend.evy = uint8_t(std::min(mem.reg16(0x054) & 31, 16));
    obj.assign(screen_pixels, Px{});
    if (dispcnt & 0x1000) draw_objects();
    if (dispcnt & 0xE000) build_window_map();
    bg0_priority = mem.reg16(0x008) & 3;
    for (int n = 0; n < 4; n++)
        if (bg_kind_of(dispcnt & 7, n) == BgKind::Text) text_plans[size_t(n)] = TextPlan(mem, dispcnt, n);
    has_3d = e == Engine::A && (dispcnt & 0x108) == 0x108;
}

namespace {

// One OAM entry decoded for drawing.
struct ObjDraw {
    uint32_t index = 0;
    uint16_t a0 = 0, a2 = 0;
    uint32_t w = 0, h = 0, mode = 0, alpha = 0;
    int32_t bw = 0, bh = 0, ox = 0, oy = 0;
    int32_t pa = 0x100, pb = 0, pc = 0, pd = 0x100;
    bool affine = false, fx = false, fy = false;
    uint8_t prio = 0;
    uint32_t bitmap_base = 0, bitmap_row = 0;
};

// Rows per task of the OBJ pass.
constexpr int obj_band = 16;

int32_t floor_div(int32_t a, int32_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The steps k in [0, count) for which a + s k lies in [0, limit), as [first, end). Texel positions of objects
// stay within 2^23 in size (parameters of 16 bits times offsets of at most 64), so 32-bit division serves.
std::pair<int32_t, int32_t> steps_inside(int32_t a, int32_t s, int32_t limit, int32_t count) {
    int32_t lo = 0, hi = count;
    if (s == 0) {
        if (a < 0 || a >= limit) hi = 0;
    } else if (s > 0) {
        lo = std::max(lo, -floor_div(a, s));          // ceil(-a / s)
        hi = std::min(hi, -floor_div(a - limit, s));  // ceil((limit - a) / s)
    } else {
        lo = std::max(lo, floor_div(a - limit, -s) + 1);
        hi = std::min(hi, floor_div(a, -s) + 1);
    }
    return {std::clamp(lo, 0, count), std::clamp(std::max(lo, hi), 0, count)};
}

// Writes an object's texel into a cell as set() would (`lo` and `hi` its two halves, `hi` without the colour),
// unless the texel is transparent (colour 0) or an object of a lower priority number drew there. Overlapping
// objects make that choice unpredictable, so it is made without a branch.
[[gnu::always_inline]] inline void cover(Px& cell, uint64_t lo, uint64_t hi, uint16_t colour, uint8_t priority) {
    unsigned char* d = reinterpret_cast<unsigned char*>(&cell);
    uint64_t old_lo, old_hi;
    std::memcpy(&old_lo, d, 8);
    std::memcpy(&old_hi, d + 8, 8);
    const uint64_t keep = -uint64_t((colour == 0) | ((old_hi >> 15 & 1) & (uint8_t(old_hi >> 24) < priority)));
    const uint64_t lo_bits = (old_lo & keep) | (lo & ~keep), hi_bits = (old_hi & keep) | ((colour | hi) & ~keep);
    std::memcpy(d, &lo_bits, 8);
    std::memcpy(d + 8, &hi_bits, 8);
}

// The columns [ka, kb) of row r of an affine object, relative to its first visible column c0: u and v are its
// texel position scaled by 256 at column c0 + ka.
struct AffineRow {
    int32_t ka, kb, u, v;
};

AffineRow affine_row(const ObjDraw& o, int32_t r, int32_t c0, int32_t c1) {
    const int32_t dx0 = c0 - o.bw / 2, dy = r - o.bh / 2;
    const int32_t u0 = o.pa * dx0 + o.pb * dy + int32_t(o.w) * 128;
    const int32_t v0 = o.pc * dx0 + o.pd * dy + int32_t(o.h) * 128;
    // Only the columns whose texel lies inside the image.
    const auto [ua, ub] = steps_inside(u0, o.pa, int32_t(o.w) * 256, c1 - c0);
    const auto [va, vb] = steps_inside(v0, o.pc, int32_t(o.h) * 256, c1 - c0);
    const int32_t ka = std::max(ua, va);
    return {ka, std::min(ub, vb), u0 + o.pa * ka, v0 + o.pc * ka};
}

// An affine tiled object whose texels at OBJ VRAM offset `off` are bytes[off - lo] (no flips: affine objects have none), drawn over
// rows [r0, r1) and columns [c0, c1) of its box.
template <bool C256, bool Map1d>
void draw_affine_tiled(Px* buffer, const ObjTiles& tiles, const uint8_t* bytes, uint32_t lo, const uint16_t* pal, const ObjDraw& o,
                       int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
    // The high half of the candidate as set() writes it, less the colour; the low half (no source) is 0.
    const uint64_t drawn = uint64_t(layer_obj) << 16 | uint64_t(o.prio) << 24 | uint64_t(o.mode == 1 ? 1 : 0) << 32;
    // A texel's offset is a sum of a part for its row and one for its column (every layout is linear in the
    // tile and row numbers), so two small tables replace the arithmetic per cell.
    uint32_t row_part[64], column_part[64];
    const uint32_t origin = tiles.texel_offset<C256, Map1d>(0, 0);
    for (uint32_t ty = 0; ty < o.h; ty++) row_part[ty] = tiles.texel_offset<C256, Map1d>(0, ty) - lo;
    for (uint32_t tx = 0; tx < o.w; tx++) column_part[tx] = tiles.texel_offset<C256, Map1d>(tx, 0) - origin;
    for (int32_t r = r0; r < r1; r++) {
        Px* const row = buffer + size_t(o.oy + r) * screen_width;
        const AffineRow a = affine_row(o, r, c0, c1);
        int32_t u = a.u, v = a.v;
        for (int32_t c = c0 + a.ka; c < c0 + a.kb; c++, u += o.pa, v += o.pc) {
            const uint32_t tx = uint32_t(u >> 8), ty = uint32_t(v >> 8);
            uint32_t idx = bytes[row_part[ty] + column_part[tx]];
            if constexpr (!C256) idx = (idx >> ((tx & 1) * 4)) & 15;
            cover(row[o.ox + c], 0, drawn, pal[idx], o.prio);
        }
    }
}

// Draws the rows [y0, y1) of one object into the OBJ buffer. Texel positions are kept scaled by 256 and
// stepped by PA and PC along a row: ((PA dx + PB dy) >> 8) + width / 2 is (PA dx + PB dy + width x 128) >> 8,
// and plain objects are the identity parameters, which give tx = c, ty = r.
void draw_object(Px* buffer, const EngineMemory& mem, uint32_t dispcnt, const ObjDraw& o, int32_t y0, int32_t y1) {
    const int32_t r0 = std::max({0, -o.oy, y0 - o.oy}), r1 = std::min({o.bh, screen_height - o.oy, y1 - o.oy});
    const int32_t c0 = std::max(0, -o.ox), c1 = std::min(o.bw, screen_width - o.ox);
    if (r0 >= r1 || c0 >= c1) return;
    const int32_t w = int32_t(o.w), h = int32_t(o.h);
    const ObjTiles tiles(mem, dispcnt, o.a0, o.a2, o.w);
    if (!o.affine && o.mode != 3) {
        // Plain tiled objects: a whole texel row at once.
        uint8_t idx[64];
        const uint8_t alpha = o.mode == 1 ? 1 : 0;
        const uint64_t drawn = uint64_t(layer_obj) << 16 | uint64_t(o.prio) << 24 | uint64_t(alpha) << 32;
        const uint16_t* pal = tiles.marked();
        for (int32_t r = r0; r < r1; r++) {
            Px* const row = buffer + size_t(o.oy + r) * screen_width;
            const uint32_t ty = uint32_t(o.fy ? h - 1 - r : r);
            tiles.row(ty, o.w, idx);
            if (!pal) {
                for (int32_t c = c0; c < c1; c++) {
                    const uint32_t tx = uint32_t(o.fx ? w - 1 - c : c);
                    if (!idx[tx]) continue;
                    Px& cell = row[o.ox + c];
                    if (cell.present() && cell.priority < o.prio) continue;
                    set(cell, Source::sprite(o.index, tx, ty, o.fx, o.fy), tiles.colour(idx[tx]), layer_obj, o.prio, alpha);
                }
                continue;
            }
            for (int32_t c = c0; c < c1; c++) {
                const uint32_t tx = uint32_t(o.fx ? w - 1 - c : c);
                const Source src = Source::sprite(o.index, tx, ty, o.fx, o.fy);
                const uint64_t lo = uint64_t(src.value) | uint64_t(src.kind) << 32 | uint64_t(src.flips) << 40;
                cover(row[o.ox + c], lo, drawn, pal[idx[tx]], o.prio);
            }
        }
        return;
    }
    if (o.affine && o.mode != 3) {
        // Affine tiled objects: when all their tiles lie in one page, texels are read straight from it.
        const uint32_t lo = tiles.row_offset(0, 0), hi = tiles.row_offset(o.w - 1, o.h - 1) + 8;
        const uint8_t* bytes = mem.obj_vram.contiguous(lo, hi - lo);
        const uint16_t* pal = tiles.marked();
        if (bytes && pal) {
            const auto go = [&]<bool C256, bool Map1d>() {
                draw_affine_tiled<C256, Map1d>(buffer, tiles, bytes, lo, pal, o, r0, r1, c0, c1);
            };
            if (tiles.colours256) tiles.map1d ? go.template operator()<true, true>() : go.template operator()<true, false>();
            else tiles.map1d ? go.template operator()<false, true>() : go.template operator()<false, false>();
            return;
        }
    }
    for (int32_t r = r0; r < r1; r++) {
        Px* const row = buffer + size_t(o.oy + r) * screen_width;
        const AffineRow a = affine_row(o, r, c0, c1);
        int32_t u = a.u, v = a.v;
        for (int32_t c = c0 + a.ka; c < c0 + a.kb; c++, u += o.pa, v += o.pc) {
            Px& cell = row[o.ox + c];
            // A cell keeps what an object of a lower priority number drew there.
            if (cell.present() && cell.priority < o.prio) continue;
            int32_t tx = u >> 8, ty = v >> 8;
            if (o.fx) tx = w - 1 - tx;
            if (o.fy) ty = h - 1 - ty;
            if (o.mode == 3) {
                const uint32_t off = o.bitmap_base + 2 * (uint32_t(tx) + uint32_t(ty) * o.bitmap_row);
                const uint16_t hw = mem.obj_vram.u16(off);
                if (!(hw & 0x8000)) continue;
                const Source src = o.affine ? Source{} : Source::vram(mem.obj_vram_base + off, o.fx, o.fy);
                set(cell, src, hw, layer_obj, o.prio, uint8_t(2 + o.alpha));
            } else {
                const uint16_t col = tiles.at(uint32_t(tx), uint32_t(ty));
                if (!col) continue;
                const Source src =
                    o.affine ? Source{} : Source::sprite(o.index, uint32_t(tx), uint32_t(ty), o.fx, o.fy);
                set(cell, src, col, layer_obj, o.prio, uint8_t(o.mode == 1 ? 1 : 0));
            }
        }
    }
}

}  // namespace

void Scan::draw_objects() {
    const bool map1d_bitmap = dispcnt & 0x40;
    const bool wide_bitmap = dispcnt & 0x20;
    std::array<ObjDraw, 128> list;
    size_t count = 0;
    for (int n = 127; n >= 0; n--) {
        const uint32_t base = uint32_t(n) * 8;
        const uint16_t a0 = mem.oam16(base), a1 = mem.oam16(base + 2), a2 = mem.oam16(base + 4);
        if ((a0 & 0x300) == 0x200) continue;  // hidden
        const uint32_t shape = a0 >> 14, mode = (a0 >> 10) & 3;
        if (shape == 3 || mode == 2) continue;
        ObjDraw o;
        o.index = uint32_t(n);
        o.a0 = a0;
        o.a2 = a2;
        o.mode = mode;
        o.alpha = a2 >> 12;
        if (mode == 3 && o.alpha == 0) continue;
        std::tie(o.w, o.h) = obj_size(shape, a1 >> 14);
        o.affine = a0 & 0x100;
        const bool dbl = (a0 & 0x300) == 0x300;
        o.bw = int32_t(dbl ? 2 * o.w : o.w);
        o.bh = int32_t(dbl ? 2 * o.h : o.h);
        o.oy = a0 & 0xFF;
        if (o.oy + o.bh > 256) o.oy -= 256;
        o.ox = a1 & 0x1FF;
        if (o.ox >= 256) o.ox -= 512;
        if (o.affine) {
            const uint32_t g = ((a1 >> 9) & 31) * 32;
            o.pa = int16_t(mem.oam16(g + 0x06));
            o.pb = int16_t(mem.oam16(g + 0x0E));
            o.pc = int16_t(mem.oam16(g + 0x16));
            o.pd = int16_t(mem.oam16(g + 0x1E));
        } else {
            o.fx = a1 & 0x1000;
            o.fy = a1 & 0x2000;
        }
        o.prio = (a2 >> 10) & 3;
        if (mode == 3) {
            if (map1d_bitmap) {
                o.bitmap_base = (a2 & 0x3FFu) * ((dispcnt & (1u << 22)) ? 256u : 128u);
                o.bitmap_row = o.w;
            } else if (!wide_bitmap) {
                o.bitmap_base = (a2 & 0xFu) * 16 + ((a2 >> 4) & 0x3Fu) * 0x800;
                o.bitmap_row = 128;
            } else {
                o.bitmap_base = (a2 & 0x1Fu) * 16 + ((a2 >> 5) & 0x1Fu) * 0x1000;
                o.bitmap_row = 256;
            }
        }
        list[count++] = o;
    }
    if (count == 0) return;
    // Bands of rows are independent: each draws every object, in OAM order from 127 down, into its own rows.
    pools::parallel_for(size_t(screen_height / obj_band), [&](size_t band) {
        const int32_t y0 = int32_t(band) * obj_band, y1 = y0 + obj_band;
        for (size_t i = 0; i < count; i++) draw_object(obj.data(), mem, dispcnt, list[i], y0, y1);
    });
}

void Scan::build_window_map() {
    window_map.assign(screen_pixels, uint8_t(mem.reg16(0x04A) & 63));
    const uint16_t inside = mem.reg16(0x048);
    const auto fill = [&](uint16_t hreg, uint16_t vreg, uint8_t bits) {
        const uint32_t x1 = hreg >> 8, x2 = hreg & 0xFF, y1 = vreg >> 8, y2 = vreg & 0xFF;
        // A start past the end wraps around the screen edge; equal ends cover nothing.
        const auto covers = [](uint32_t a, uint32_t b, uint32_t p) { return a <= b ? (a <= p && p < b) : (p >= a || p < b); };
        for (uint32_t y = 0; y < uint32_t(screen_height); y++) {
            if (!covers(y1, y2, y)) continue;
            uint8_t* line = window_map.data() + size_t(y) * screen_width;
            for (uint32_t x = 0; x < uint32_t(screen_width); x++)
                if (covers(x1, x2, x)) line[x] = bits;
        }
    };
    if (dispcnt & 0x4000) fill(mem.reg16(0x042), mem.reg16(0x046), uint8_t((inside >> 8) & 63));
    if (dispcnt & 0x2000) fill(mem.reg16(0x040), mem.reg16(0x044), uint8_t(inside & 63));
}

template <bool Sources>
void Scan::rows_of(int y, std::span<const uint16_t> layer3d, BgRows& rows) const {
    if (!layer3d.empty() && layer3d.size() < screen_pixels) broken_invariant("ppu: a 3D layer must be 256 x 192");
    for (int n = 0; n < 4; n++) {
        Row& row = rows.bg[size_t(n)];
        if (!(dispcnt & (0x100u << n))) {
            row.clear();
        } else if (n == 0 && has_3d) {
            row.kind = SourceKind::None;
            row.layer = 0;
            row.priority = bg0_priority;
            if (layer3d.empty()) {
                row.clear();
                continue;
            }
            const uint16_t* line = layer3d.data() + size_t(y) * screen_width;
            for (size_t x = 0; x < size_t(screen_width); x++) {
                row.colour[x] = (line[x] & 0x8000) ? line[x] : 0;
                if constexpr (Sources) row.source[x] = 0;
            }
        } else if (bg_kind_of(dispcnt & 7, n) == BgKind::Text) {
            text_line<Sources>(mem, text_plans[size_t(n)], n, y, row);
        } else {
            bg_line(mem, dispcnt, n, y, row);
        }
    }
}

void Scan::bg_rows(int y, std::span<const uint16_t> layer3d, BgRows& rows) const { rows_of<true>(y, layer3d, rows); }

void Scan::bg_colours(int y, std::span<const uint16_t> layer3d, BgRows& rows) const {
    rows_of<false>(y, layer3d, rows);
}

int Scan::cands(const BgRows& rows, int x, int y, Px* list, uint8_t& window) const {
    window = window_at(x, y);
    int count = 0;
    const Px& o = obj[size_t(y) * screen_width + size_t(x)];
    if (o.present() && (window & 0x10)) list[count++] = o;
    for (int n = 0; n < 4; n++) {
        const Row& row = rows.bg[size_t(n)];
        if (row.present(size_t(x)) && (window & (1u << n))) list[count++] = row.at(size_t(x));
    }
    return count;
}

}  // namespace vl::ppu
