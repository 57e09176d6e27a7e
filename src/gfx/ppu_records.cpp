/*
 * Reduces an engine's picture to four words per pixel, so that a compositor can blend the front
 * two candidates and swap in finer pictures. A Scan supplies the registers, the drawn objects and
 * the window map; each row is then decoded and its candidates ranked, packed and matched against
 * the shadows, enhanced planes and replaced sprites. Direct display of a VRAM bank takes a shorter
 * path that reads the bank itself. The parameters are filled in even when nothing is shown.
 */
#include "gfx/ppu_records.hpp"

#include "common/pools.hpp"
#include "gfx/ppu_compose.hpp"
#include "machine/ram.hpp"

namespace vl::ppu {

namespace {

constexpr uint32_t field9(uint32_t v) { return v & 0x1FF; }

// The colour loses its bit 15 because the layer field starts there. Colour 0x7FFF on layer 1 at
// priority 2 with alpha 0 packs to 0x8008FFFF.
uint32_t candidate_word(const Px& p) {
    return record_present | (p.colour & 0x7FFFu) | uint32_t(p.layer & 7) << 15 | uint32_t(p.priority & 3) << 18 |
           uint32_t(p.alpha & 31) << 20;
}

// The present bit keeps a valid source at slot 0, position (0, 0) distinct from 0, which means
// none. Slot 2 at x 10, y 5 without flips packs to 0x90000A0A.
uint32_t source_word(uint32_t slot, uint32_t x, uint32_t y, bool fx, bool fy, uint32_t oam = 0) {
    return record_present | (slot & 15) << 27 | uint32_t(fx) << 26 | uint32_t(fy) << 25 | (oam & 0x7F) << 18 |
           field9(y) << 9 | field9(x);
}

// Borrowed views that must outlive the parallel loop using them.
struct SourceTables {
    const Vram* vram;
    std::span<const Shadow* const> shadows;
    const std::array<std::optional<uint32_t>, 4>* planes;
    std::span<const uint8_t> sprites;
};

// Where the compositor finds a finer version of a candidate, or 0 when there is none.
uint32_t source_of(const Px& p, const SourceTables& t) {
    const Source& s = p.source;
    switch (s.kind) {
    case SourceKind::VramAddress:
        if (t.shadows.empty()) return 0;
        if (const auto hit = find_shadow(*t.vram, t.shadows, s.address()))
            return source_word(hit->shadow->slot, hit->x, hit->y, s.flip_x(), s.flip_y());
        return 0;
    case SourceKind::PlanePosition:
        // The planes array has one entry per BG, so this bound must hold before the layer number
        // may index it.
        if (p.layer < 4) {
            if (const auto& slot = (*t.planes)[p.layer]) return source_word(*slot, s.plane_x(), s.plane_y(), false, false);
        }
        return 0;
    case SourceKind::SpriteTexel:
        // An object past the end of a short list counts as not replaced.
        if (s.oam() < t.sprites.size() && t.sprites[s.oam()] == 1)
            return source_word(sprite_slot, s.texel_x(), s.texel_y(), s.flip_x(), s.flip_y(), s.oam());
        return 0;
    case SourceKind::None: return 0;
    }
    return 0;
}

}  // namespace

Records records(const Ram& ram, Engine engine, std::span<const Shadow* const> shadows, bool whole,
                const std::array<std::optional<uint32_t>, 4>& planes, std::span<const uint8_t> sprites) {
    const Scan scan(ram, engine);
    const uint32_t bright = ram.read(reg_base_of(engine) + 0x6C, 2);
    Records out;
    out.params = {scan.blend.backdrop, scan.blend.control, scan.blend.alpha, scan.blend.evy, scan.bg0_priority, bright};
    const uint32_t mode = (scan.dispcnt >> 16) & 3;
    // Mode 0 and the forced-blank bit 0x80 hide the picture, but a capture's source is composed
    // regardless.
    if (!whole && (mode == 0 || (scan.dispcnt & 0x80))) return out;
    out.show = Show::Shown;
    out.records.resize(screen_pixels);

    if (!whole && engine == Engine::A && mode == 2) {
        // VRAM display: every pixel is the bank's word as a BG0 candidate at priority 0, with no effects.
        out.params[0] = out.params[1] = out.params[2] = out.params[3] = 0;
        const uint32_t bank = (scan.dispcnt >> 18) & 3;
        const std::vector<uint8_t>& bytes = ram.vram.banks[bank];
        pools::parallel_for(size_t(screen_height), [&](size_t y) {
            for (size_t x = 0; x < size_t(screen_width); x++) {
                const size_t i = y * screen_width + x;
                const uint32_t off = uint32_t(2 * i);
                // Pixel (10, 1) is index 266 and reads bytes 532 and 533. Past the end of the bank
                // the word is 0, a present black pixel.
                const uint16_t word = off + 1 < bytes.size() ? uint16_t(bytes[off] | bytes[off + 1] << 8) : uint16_t(0);
                Record& r = out.records[i];
                r = {record_present | (word & 0x7FFFu), 0, 0, 0};
                // The lookup goes by bank offset because this mode displays the bank directly,
                // whether or not the CPU has it mapped.
                if (const auto hit = find_in_bank(shadows, bank, off))
                    r[2] = source_word(hit->shadow->slot, hit->x, hit->y, false, false);
            }
        });
        return out;
    }

    const SourceTables tables{&ram.vram, shadows, &planes, sprites};
    pools::parallel_for(size_t(screen_height), [&](size_t y) {
        BgRows rows;
        // With an empty 3D layer, a BG0 that shows 3D gives no candidate; record_3d marks where it
        // may appear instead.
        scan.bg_rows(int(y), {}, rows);
        Px list[max_cands];
        for (int x = 0; x < screen_width; x++) {
            uint8_t window = 0;
            const int n = scan.cands(rows, x, int(y), list, window);
            // The first two of the front-to-back order: ties keep the gathering order, as the stable sort does.
            const Px *top = nullptr, *under = nullptr;
            uint32_t top_key = ~0u, under_key = ~0u;
            for (int i = 0; i < n; i++) {
                const uint32_t k = sort_key(list[i]);
                // Strict comparisons let the earlier candidate win a tie. Keys 2, 1, 1 end with
                // the second entry on top and the third under it, the first having been pushed
                // out.
                if (k < top_key) {
                    under = top;
                    under_key = top_key;
                    top = &list[i];
                    top_key = k;
                } else if (k < under_key) {
                    under = &list[i];
                    under_key = k;
                }
            }
            Record& r = out.records[y * screen_width + size_t(x)];
            // The flags below are stored even without a candidate, since the 3D layer and effects
            // can still matter over the bare backdrop.
            r = {0, 0, 0, 0};
            // Bit 5 of the window mask permits colour effects and bit 0 permits BG0, the layer
            // that carries the 3D picture.
            if (window & 0x20) r[0] |= record_effects;
            if (scan.has_3d && (window & 1)) r[0] |= record_3d;
            if (top) {
                r[0] |= candidate_word(*top);
                r[2] = source_of(*top, tables);
            }
            if (under) {
                r[1] = candidate_word(*under);
                r[3] = source_of(*under, tables);
            }
        }
    });
    return out;
}

}  // namespace vl::ppu
