/*
 * Turns an engine's current registers and video memory into whole pictures and descriptions,
 * independent of scrolling and windows. Each BG query checks the BG number and its enable bit
 * before decoding the control register. The plane picture uses the renderer's text layout helpers
 * over a flat copy of BG memory, while the content keys and the description need only a light
 * register view and, for the keys, direct memory reads. Object images come from walking OAM and
 * decoding texels one by one.
 */
#include "gfx/ppu_planes.hpp"

#include <array>

#include <fmt/format.h>

#include "common/digest.hpp"
#include "common/pools.hpp"
#include "gfx/ppu_compose.hpp"
#include "machine/ram.hpp"

namespace vl::ppu {

namespace {

// Just enough of an engine to read its registers (Text::of reads nothing else).
EngineMemory registers_of(const Ram& ram, Engine engine) {
    // Skips the palette, OAM and page table set-up of the full constructor, so the result serves
    // register reads but not tile or colour decoding.
    EngineMemory mem;
    mem.ram = &ram;
    mem.engine = engine;
    mem.reg_base = reg_base_of(engine);
    mem.bg_vram_base = engine == Engine::A ? 0x06000000 : 0x06200000;
    return mem;
}

bool valid_bg(int n) { return n >= 0 && n < 4; }
bool enabled(uint32_t dispcnt, int n) { return dispcnt & (0x100u << n); }
bool shows_3d(Engine engine, uint32_t dispcnt, int n) { return engine == Engine::A && n == 0 && (dispcnt & 0x8); }

// FNV-1a 64 of `length` bytes of the CPU view from `address`, mirrors included.
uint64_t key_of(const Ram& ram, uint32_t address, uint32_t length) {
    // Feeding one byte at a time while carrying h gives the same hash as one pass over the block,
    // and reading through ram follows the mappings at every address.
    uint64_t h = fnv1a64_basis;
    for (uint32_t i = 0; i < length; i++) {
        const uint8_t b = ram.u8(address + i);
        h = fnv1a64(std::span<const uint8_t>(&b, 1), h);
    }
    return h;
}

}  // namespace

std::optional<Plane> plane(const Ram& ram, Engine engine, int n) {
    if (!valid_bg(n)) return std::nullopt;
    const uint32_t dispcnt = ram.read(reg_base_of(engine), 4);
    if (!enabled(dispcnt, n) || shows_3d(engine, dispcnt, n) || bg_kind_of(dispcnt & 7, n) != BgKind::Text)
        return std::nullopt;
    EngineMemory mem(ram, engine);
    // The whole BG region flat, without mirrors: tiles and maps past it read as transparent.
    const uint32_t length = engine == Engine::A ? 0x80000 : 0x20000;
    // mem.bg_vram will point into this buffer, so it has to stay alive until the parallel loop has
    // finished.
    const std::vector<uint8_t> copy = ram.vram.window_copy(mem.bg_vram_base, length);
    mem.bg_vram = Pages::flat(copy.data(), length);
    const Text t = Text::of(mem, dispcnt, n);
    Plane p;
    p.width = t.width_tiles * 8;
    p.height = t.height_tiles * 8;
    p.colours.assign(size_t(p.width) * p.height, 0);
    // Each task writes only its own row of the picture and shares the rest read-only, so the rows
    // need no locking.
    pools::parallel_for(p.height, [&](size_t row) {
        const uint32_t y = uint32_t(row);
        uint16_t* out = p.colours.data() + row * p.width;
        for (uint32_t x = 0; x < p.width; x += 8) {
            // One screen entry serves eight pixels, as x is a multiple of 8 and the width is 256
            // or 512.
            const uint16_t entry = mem.bg_vram.u16(t.entry_offset(x, y));
            const uint64_t indices = t.tile_row(mem, entry, y);
            for (uint32_t k = 0; k < 8; k++) {
                // Byte k is the k-th pixel from the left, with the entry's flips already applied
                // by tile_row.
                const uint8_t idx = uint8_t(indices >> (8 * k));
                // Index 0 is transparent. Opaque black comes back as 0x8000, so it stays distinct
                // from the 0 stored here.
                out[x + k] = idx ? t.colour(mem, entry, idx) : 0;
            }
        }
    });
    return p;
}

std::optional<std::pair<uint64_t, uint64_t>> plane_refs(const Ram& ram, Engine engine, int n) {
    if (!valid_bg(n)) return std::nullopt;
    const EngineMemory mem = registers_of(ram, engine);
    const uint32_t dispcnt = mem.reg32(0);
    if (!enabled(dispcnt, n) || bg_kind_of(dispcnt & 7, n) != BgKind::Text) return std::nullopt;
    const Text t = Text::of(mem, dispcnt, n);
    // The 512 bytes are 256 screen entries, the top 8 rows of a 32-tile block; the 256 bytes are 8
    // tiles at 16 colours or 4 at 256. Planes that differ only in later data or in palette
    // therefore share both keys.
    return std::pair{key_of(ram, mem.bg_vram_base + t.screen_base, 512), key_of(ram, mem.bg_vram_base + t.char_base, 256)};
}

std::string bg_kind(const Ram& ram, Engine engine, int n) {
    if (!valid_bg(n)) return "off";
    const EngineMemory mem = registers_of(ram, engine);
    const uint32_t dispcnt = mem.reg32(0);
    if (!enabled(dispcnt, n)) return "off";
    // Must come before the kind test, because bg_kind_of reports BG0 as text in every mode.
    if (shows_3d(engine, dispcnt, n)) return "3D";
    const uint16_t cnt = mem.reg16(0x008 + 2 * uint32_t(n));
    const uint32_t size = (cnt >> 14) & 3;
    const BgKind kind = bg_kind_of(dispcnt & 7, n);
    if (kind == BgKind::Text)
        return fmt::format("text {}x{}, {}", (size & 1) ? 512 : 256, (size & 2) ? 512 : 256,
                           (cnt & 0x80) ? "256 colours" : "16 colours");
    std::string text;
    if (kind == BgKind::Extended && (cnt & 0x80)) {
        static constexpr std::array<std::pair<int, int>, 4> sizes{{{128, 128}, {256, 256}, {512, 256}, {512, 512}}};
        text = fmt::format("{} bitmap {}x{}", (cnt & 0x04) ? "direct-colour" : "256-colour", sizes[size].first,
                           sizes[size].second);
    } else {
        text = kind == BgKind::Extended ? "extended tiles" : "affine tiles";
    }
    // Only BG2 and BG3 get here, since lower numbers are text, so the parameters start at 0x020 or
    // 0x030.
    const uint32_t p = 0x020 + uint32_t(n - 2) * 0x10;
    // The parameters have 8 fraction bits, so 0x100 is 1.0. Any other matrix, a pure rotation
    // included, is reported as scaled.
    const bool identity = mem.reg16(p) == 0x100 && mem.reg16(p + 2) == 0 && mem.reg16(p + 4) == 0 && mem.reg16(p + 6) == 0x100;
    if (!identity) text += ", scaled";
    return text;
}

std::vector<SpriteImage> obj_images(const Ram& ram, Engine engine) {
    std::vector<SpriteImage> out;
    const EngineMemory mem(ram, engine);
    const uint32_t dispcnt = mem.reg32(0);
    if (!(dispcnt & 0x1000)) return out;
    for (uint32_t i = 0; i < 128; i++) {
        // Entries are 8 bytes apart, and the fourth halfword is left out because it holds affine
        // parameters, not object attributes.
        const uint16_t a0 = mem.oam16(i * 8), a1 = mem.oam16(i * 8 + 2), a2 = mem.oam16(i * 8 + 4);
        // Normal and semi-transparent tiled objects only: not affine, not hidden, not OBJ window or bitmap.
        if ((a0 & 0x300) || (a0 >> 14) == 3 || (a0 & 0x800)) continue;
        const auto [w, h] = obj_size(a0 >> 14, a1 >> 14);
        // Skipped entries leave no gap in the list, so the OAM index is stored with the image
        // instead of being implied by its position.
        SpriteImage img{w, h, i, std::vector<uint16_t>(size_t(w) * h)};
        for (uint32_t ty = 0; ty < h; ty++)
            for (uint32_t tx = 0; tx < w; tx++) {
                // The flip bits sit in a1, which is not passed on, so the image keeps its stored
                // orientation.
                const uint16_t c = obj_texel(mem, dispcnt, a0, a2, w, tx, ty);
                img.colours[size_t(ty) * w + tx] = c ? uint16_t(0x8000 | c) : uint16_t(0);
            }
        out.push_back(std::move(img));
    }
    return out;
}

}  // namespace vl::ppu
