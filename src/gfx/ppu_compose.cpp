#include "gfx/ppu_compose.hpp"

#include <algorithm>
#include <cstring>

#include "common/error.hpp"
#include "common/pools.hpp"
#include "machine/ram.hpp"

namespace vl::ppu {

namespace {

// Sort key within a pixel: priority first, then OBJs (key 0) before BG n (key n + 1).
constexpr uint32_t key(const Px& p) { return uint32_t(p.priority) * 8 + (p.layer == layer_obj ? 0 : p.layer + 1u); }

constexpr uint32_t red(uint16_t c) { return c & 31; }
constexpr uint32_t green(uint16_t c) { return (c >> 5) & 31; }
constexpr uint32_t blue(uint16_t c) { return (c >> 10) & 31; }
constexpr uint16_t rgb(uint32_t r, uint32_t g, uint32_t b) { return uint16_t(r | g << 5 | b << 10); }

// Each channel min((a x wa + b x wb) >> 4, 31).
// The three channels side by side in 10-bit fields: with weights up to 16 a field's sum stays below 1024.
constexpr uint32_t spread(uint16_t c) { return red(c) | green(c) << 10 | blue(c) << 20; }

constexpr uint16_t mix(uint16_t a, uint32_t wa, uint16_t b, uint32_t wb) {
    constexpr uint32_t low6 = 0x3F | 0x3F << 10 | 0x3F << 20, bit5 = 0x20 | 0x20 << 10 | 0x20 << 20;
    constexpr uint32_t low5 = 31 | 31 << 10 | 31 << 20;
    const uint32_t t = ((spread(a) * wa + spread(b) * wb) >> 4) & low6;
    // A field of 32 or more becomes 31.
    const uint32_t m = (t | ((t & bit5) >> 5) * 31) & low5;
    return rgb(m & 31, (m >> 10) & 31, (m >> 20) & 31);
}

// The front two candidates of a pixel, picked as a stable front-to-back sort would order them.
struct Front {
    const Px* top = nullptr;
    const Px* under = nullptr;
    uint32_t top_key = ~0u, under_key = ~0u;

    void push(const Px& p) {
        const uint32_t k = key(p);
        if (k < top_key) {
            under = top;
            under_key = top_key;
            top = &p;
            top_key = k;
        } else if (k < under_key) {
            under = &p;
            under_key = k;
        }
    }
};

// What blending reads of a candidate.
struct Layer {
    uint16_t colour;
    uint8_t layer;
    uint8_t alpha;
};

// How the front candidate meets the one behind it: each channel becomes min((front x top + other x
// other_weight) >> 4, 31), `other` being the candidate behind or the effect's fixed colour. Every effect has
// this form: the front alone is 16 and 0; brightening x + evy (31 - x) / 16, rounded down, is
// (x (16 - evy) + 31 evy) / 16; darkening x - x evy / 16 is x (16 - evy) / 16 rounded up, (x (16 - evy) + 15) / 16.
struct Weights {
    uint8_t top = 16, other = 0;
    bool behind = false;  // `other` is the candidate behind, else fixed_colour
};

Weights weights(uint8_t top_layer, uint8_t top_alpha, uint8_t under_layer, uint32_t window, const Blend& blend) {
    const bool translucent_obj = top_layer == layer_obj && top_alpha != 0;
    // Most pixels: no effect applies to the front candidate.
    if (!translucent_obj && (!(window & 0x20) || !(blend.control & (1u << top_layer)) || !(blend.control & 0xC0)))
        return {};
    const uint8_t eva = uint8_t(std::min(blend.alpha & 31u, 16u));
    const uint8_t evb = uint8_t(std::min((blend.alpha >> 8) & 31u, 16u));
    const bool under_second_target = blend.control & (0x100u << under_layer);
    // Semi-transparent and bitmap objects blend with a second target whatever the window and effect say.
    if (translucent_obj && under_second_target) {
        if (top_alpha >= 2) {
            const uint32_t a = top_alpha - 2u;
            return {uint8_t(a + 1), uint8_t(15 - a), true};
        }
        return {eva, evb, true};
    }
    if (!(window & 0x20) || !(blend.control & (1u << top_layer))) return {};
    switch ((blend.control >> 6) & 3) {
    case 1: return under_second_target ? Weights{eva, evb, true} : Weights{};
    case 2: return {uint8_t(16 - blend.evy), blend.evy, false};
    case 3: return {uint8_t(16 - blend.evy), 1, false};
    default: return {};
    }
}

// The colour brightening and darkening mix in.
constexpr uint16_t fixed_colour(const Blend& blend) {
    switch ((blend.control >> 6) & 3) {
    case 2: return rgb(31, 31, 31);
    case 3: return rgb(15, 15, 15);
    default: return 0;
    }
}

uint16_t blend_front(Layer top, Layer under, uint32_t window, const Blend& blend) {
    const Weights w = weights(top.layer, top.alpha, under.layer, window, blend);
    return mix(top.colour, w.top, w.behind ? under.colour : fixed_colour(blend), w.other);
}

Layer layer_of(const Px* p, const Blend& blend) {
    return p ? Layer{p->colour, p->layer, p->alpha} : Layer{blend.backdrop, layer_backdrop, 0};
}

// Slots of a pixel's candidates: 0 the OBJ, 1-4 BG0-BG3, 7 the backdrop.
constexpr uint8_t slot_backdrop = 7;

// For every OBJ priority and every set of present slots (bit s for slot s), the front two slots, as the
// stable front-to-back sort orders them: low 3 bits the front, next 3 bits the one behind. BG priorities are
// fixed for a picture, so one table serves all its pixels.
using FrontTable = std::array<std::array<uint8_t, 32>, 4>;

FrontTable front_table(const Scan& scan) {
    std::array<uint32_t, 5> bg_key{};
    for (uint32_t n = 0; n < 4; n++) {
        const uint32_t prio = n == 0 && scan.has_3d ? scan.bg0_priority : scan.mem.reg16(0x008 + 2 * n) & 3u;
        bg_key[n + 1] = prio * 8 + n + 1;
    }
    FrontTable table{};
    for (uint32_t p = 0; p < 4; p++) {
        for (uint32_t m = 0; m < 32; m++) {
            uint32_t first = slot_backdrop, second = slot_backdrop, k1 = ~0u, k2 = ~0u;
            for (uint32_t slot = 0; slot < 5; slot++) {
                if (!(m >> slot & 1)) continue;
                const uint32_t k = slot == 0 ? p * 8 : bg_key[slot];
                if (k < k1) {
                    second = first, k2 = k1;
                    first = slot, k1 = k;
                } else if (k < k2) {
                    second = slot, k2 = k;
                }
            }
            table[p][m] = uint8_t(first | second << 3);
        }
    }
    return table;
}

// The most a candidate's alpha field holds: 2 + 15 for a bitmap object.
constexpr uint32_t max_alpha = 17;

// What the line compositor needs of a picture, worked out once.
struct Picture {
    FrontTable front;
    // The weights of every front and behind pair as weights() gives them, packed as top | other << 5 |
    // behind << 10, at [code][slot behind][window bit 5]; the code of a BG or backdrop slot is the slot,
    // that of an OBJ 8 + its alpha.
    std::array<std::array<std::array<uint16_t, 2>, 8>, 8 + max_alpha + 1> effects{};
    uint16_t fixed = 0;
    std::array<uint16_t, screen_width> backdrop{};  // the backdrop colour all along a line
};

Picture picture(const Scan& scan) {
    static constexpr std::array<uint8_t, 8> layer_of_slot{layer_obj, 0, 1, 2, 3, layer_backdrop, layer_backdrop,
                                                          layer_backdrop};
    Picture p;
    p.front = front_table(scan);
    for (uint32_t code = 1; code < p.effects.size(); code++) {
        const uint8_t top = code < 8 ? layer_of_slot[code] : layer_obj;
        const uint8_t alpha = code < 8 ? 0 : uint8_t(code - 8);
        for (uint32_t under = 0; under < 8; under++) {
            for (uint32_t win = 0; win < 2; win++) {
                const Weights w = weights(top, alpha, layer_of_slot[under], win << 5, scan.blend);
                p.effects[code][under][win] = uint16_t(w.top | w.other << 5 | uint32_t(w.behind) << 10);
            }
        }
    }
    p.fixed = fixed_colour(scan.blend);
    p.backdrop.fill(scan.blend.backdrop);
    return p;
}

constexpr std::array<uint8_t, screen_width> no_windows = [] {
    std::array<uint8_t, screen_width> a{};
    a.fill(63);
    return a;
}();

// Composes line y of an engine into `out` (256 pixels): each pixel's present candidates (as the window lets
// them through) form a mask, and the table gives its front two; the effect table gives how they mix. No
// branch depends on the pixels.
void compose_line(const Scan& scan, const Picture& pic, std::span<const uint16_t> layer3d, int y, uint16_t* out) {
    BgRows rows;
    scan.bg_colours(y, layer3d, rows);
    const Px* objs = scan.obj.data() + size_t(y) * screen_width;
    const uint8_t* windows = scan.window_map.empty() ? no_windows.data() : scan.window_map.data() + size_t(y) * screen_width;
    // The OBJ candidates' fields side by side, so every slot's colour is read the same way.
    uint16_t obj_colour[screen_width];
    uint8_t obj_priority[screen_width], obj_code[screen_width];
    for (size_t x = 0; x < size_t(screen_width); x++) {
        obj_colour[x] = objs[x].colour;
        obj_priority[x] = objs[x].priority & 3;
        obj_code[x] = uint8_t(8 + std::min<uint32_t>(objs[x].alpha, max_alpha));
    }
    const uint16_t* colours[8] = {obj_colour,          rows.bg[0].colour.data(), rows.bg[1].colour.data(),
                                  rows.bg[2].colour.data(), rows.bg[3].colour.data(), pic.backdrop.data(),
                                  pic.backdrop.data(),  pic.backdrop.data()};
    const uint16_t *c0 = colours[1], *c1 = colours[2], *c2 = colours[3], *c3 = colours[4];
    for (size_t x = 0; x < size_t(screen_width); x++) {
        const uint32_t window = windows[x];
        const uint32_t present = uint32_t(obj_colour[x] >> 15) | uint32_t(c0[x] >> 15) << 1 |
                                 uint32_t(c1[x] >> 15) << 2 | uint32_t(c2[x] >> 15) << 3 | uint32_t(c3[x] >> 15) << 4;
        // Window bits 0-3 enable BG0-BG3 (slots 1-4), bit 4 the OBJ (slot 0).
        const uint32_t shown = present & ((window >> 4 & 1) | (window & 15) << 1);
        const uint8_t front = pic.front[obj_priority[x]][shown];
        const uint32_t top_slot = front & 7u, under_slot = front >> 3;
        const uint32_t code = top_slot ? top_slot : obj_code[x];
        const uint32_t w = pic.effects[code][under_slot][window >> 5 & 1];
        const uint16_t other = (w & 0x400) ? colours[under_slot][x] : pic.fixed;
        out[x] = mix(colours[top_slot][x], w & 31, other, (w >> 5) & 31);
    }
}

}  // namespace

void order(Px* list, int count) {
    if (count > 20) {
        std::stable_sort(list, list + count, [](const Px& a, const Px& b) { return key(a) < key(b); });
        return;
    }
    for (int i = 1; i < count; i++) {
        const Px p = list[i];
        int j = i;
        for (; j > 0 && key(list[j - 1]) > key(p); j--) list[j] = list[j - 1];
        list[j] = p;
    }
}

uint16_t compose(const Px* list, int count, uint8_t window, const Blend& blend) {
    Front f;
    for (int i = 0; i < count; i++) f.push(list[i]);
    return blend_front(layer_of(f.top, blend), layer_of(f.under, blend), window, blend);
}

std::vector<uint16_t> graphics_at(const Ram& ram, Engine engine, std::span<const uint16_t> layer3d) {
    if (!layer3d.empty() && layer3d.size() < screen_pixels) broken_invariant("ppu: a 3D layer must be 256 x 192");
    const Scan scan(ram, engine);
    const Picture pic = picture(scan);
    std::vector<uint16_t> out(screen_pixels);
    pools::parallel_for(size_t(screen_height), [&](size_t y) {
        compose_line(scan, pic, layer3d, int(y), out.data() + y * screen_width);
    });
    return out;
}

std::vector<uint8_t> render(const Ram& ram, Engine engine, std::span<const uint16_t> layer3d) {
    const uint32_t base = reg_base_of(engine);
    const uint32_t dispcnt = ram.read(base, 4);
    const uint32_t mode = (dispcnt >> 16) & 3;
    std::vector<uint8_t> rgba(screen_pixels * 4, 0xFF);
    if (mode == 0 || (dispcnt & 0x80)) return rgba;
    std::vector<uint16_t> pic;
    if (engine == Engine::A && mode == 2) {
        // VRAM display: the selected bank's bytes as they are, whatever it is mapped to.
        const std::vector<uint8_t>& bank = ram.vram.banks[(dispcnt >> 18) & 3];
        pic.resize(screen_pixels);
        for (size_t i = 0; i < screen_pixels; i++)
            pic[i] = 2 * i + 1 < bank.size() ? uint16_t(bank[2 * i] | bank[2 * i + 1] << 8) : 0;
    } else {
        pic = graphics_at(ram, engine, layer3d);
    }
    // Three lookups in a small table stay in the cache, where one table of all 15-bit colours does not.
    static constexpr std::array<uint8_t, 32> channel = [] {
        std::array<uint8_t, 32> t{};
        for (uint32_t c = 0; c < 32; c++) t[c] = expand5(c);
        return t;
    }();
    for (size_t i = 0; i < screen_pixels; i++) {
        const uint16_t c = pic[i];
        rgba[4 * i] = channel[c & 31];
        rgba[4 * i + 1] = channel[(c >> 5) & 31];
        rgba[4 * i + 2] = channel[(c >> 10) & 31];
    }
    brightness(ram, base, rgba);
    return rgba;
}

void brightness(const Ram& ram, uint32_t reg_base, std::span<uint8_t> rgba) {
    const uint32_t reg = ram.read(reg_base + 0x6C, 2);
    const uint32_t mode = (reg >> 14) & 3;
    const uint32_t f = std::min(reg & 31u, 16u);
    if (f == 0 || (mode != 1 && mode != 2)) return;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        for (size_t k = 0; k < 3; k++) {
            const uint32_t c = rgba[i + k];
            rgba[i + k] = uint8_t(mode == 1 ? c + (255 - c) * f / 16 : c - c * f / 16);
        }
    }
}

}  // namespace vl::ppu
