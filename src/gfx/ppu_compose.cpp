#include "gfx/ppu_compose.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "common/error.hpp"
#include "common/pools.hpp"
#include "machine/ram.hpp"

namespace vl::ppu {

namespace {

constexpr uint32_t key(const Px& p) { return sort_key(p); }

constexpr uint16_t rgb(uint32_t r, uint32_t g, uint32_t b) { return uint16_t(r | g << 5 | b << 10); }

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
    return weigh(top.colour, w.top, w.behind ? under.colour : fixed_colour(blend), w.other);
}

Layer layer_of(const Px* p, const Blend& blend) {
    return p ? Layer{p->colour, p->layer, p->alpha} : Layer{blend.backdrop, layer_backdrop, 0};
}

// Eight pixels side by side, one 16-bit lane each: the compiler maps these onto SSE2 on x86-64 and onto plain
// code elsewhere. Comparisons give lanes of all ones or zero.
using Lanes = int16_t __attribute__((vector_size(16)));
using ByteLanes = uint8_t __attribute__((vector_size(8)));
constexpr size_t lanes = 8;

inline Lanes load(const void* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline Lanes load_bytes(const uint8_t* p) {
    ByteLanes b;
    std::memcpy(&b, p, sizeof b);
    return __builtin_convertvector(b, Lanes);
}
inline Lanes splat(int16_t v) { return Lanes{v, v, v, v, v, v, v, v}; }
inline Lanes select(Lanes mask, Lanes a, Lanes b) { return (a & mask) | (b & ~mask); }

// A candidate's blend roles and priority in one lane: bit 0 first target, bit 1 second target, bits 2-4 the
// priority (4 for the backdrop, behind every BG).
constexpr int16_t role_first = 1, role_second = 2;
constexpr int16_t roles(const Blend& b, uint32_t layer, uint32_t priority) {
    return int16_t(((b.control >> layer) & 1) | ((b.control >> (8 + layer)) & 1) << 1 | priority << 2);
}

// One shown BG, in the order the line compositor takes them.
struct BgStep {
    Lanes window_bit;  // the window byte's bit for this BG
    Lanes roles;
    size_t n = 0;
};

// What the line compositor needs of a picture, worked out once.
struct Picture {
    // The shown BGs back to front: descending priority, and within one priority BG3 before BG0.
    std::array<BgStep, 4> bgs{};
    size_t count = 0;
    bool objs = false;
    int16_t obj_roles = 0;  // without the priority
    uint32_t effect = 0;
    int16_t eva = 0, evb = 0, evy = 0, fixed = 0;
    int16_t backdrop = 0, backdrop_roles = 0;
};

Picture picture(const Scan& scan) {
    const Blend& b = scan.blend;
    Picture p;
    for (uint32_t q = 4; q-- > 0;) {
        for (uint32_t n = 4; n-- > 0;) {
            const uint32_t prio = n == 0 && scan.has_3d ? scan.bg0_priority : scan.mem.reg16(0x008 + 2 * n) & 3u;
            if (prio != q || !(scan.dispcnt & (0x100u << n))) continue;
            p.bgs[p.count++] = BgStep{splat(int16_t(1 << n)), splat(roles(b, n, prio)), n};
        }
    }
    p.objs = scan.dispcnt & 0x1000;
    p.obj_roles = roles(b, layer_obj, 0);
    p.effect = (b.control >> 6) & 3;
    p.eva = int16_t(std::min(b.alpha & 31u, 16u));
    p.evb = int16_t(std::min((b.alpha >> 8) & 31u, 16u));
    p.evy = int16_t(b.evy);
    p.fixed = int16_t(fixed_colour(b));
    p.backdrop = int16_t(b.backdrop);
    p.backdrop_roles = roles(b, layer_backdrop, 4);
    return p;
}

constexpr std::array<uint8_t, screen_width> no_windows = [] {
    std::array<uint8_t, screen_width> a{};
    a.fill(63);
    return a;
}();

// Composes line y of an engine into `out` (256 pixels), eight pixels at a time. The shown BGs are taken back
// to front, each one present pushing the front one behind; the OBJ then goes in front of the BG of its
// priority or higher number, or just behind the front one. Missing candidates are the backdrop. The front two
// are mixed with the weights weights() gives. No branch depends on the pixels.
void compose_line(const Scan& scan, const Picture& pic, std::span<const uint16_t> layer3d, int y, uint16_t* out) {
    BgRows rows;
    scan.bg_colours(y, layer3d, rows);
    const Px* objs = scan.obj.data() + size_t(y) * screen_width;
    const uint8_t* windows = scan.window_map.empty() ? no_windows.data() : scan.window_map.data() + size_t(y) * screen_width;
    // The OBJ candidates' colours, and their priorities and alpha, side by side.
    int16_t obj_colour[screen_width], obj_info[screen_width];
    if (pic.objs) {
        // Colour, layer, priority and alpha are the candidate's second eight bytes: one load each.
        static_assert(offsetof(Px, colour) == 8 && offsetof(Px, priority) == 11 && offsetof(Px, alpha) == 12);
        for (size_t x = 0; x < size_t(screen_width); x++) {
            uint64_t hi;
            std::memcpy(&hi, reinterpret_cast<const unsigned char*>(objs + x) + 8, 8);
            obj_colour[x] = int16_t(uint16_t(hi));
            obj_info[x] = int16_t(((hi >> 24) & 3) | ((hi >> 32) & 0xFF) << 8);
        }
    }
    for (size_t x = 0; x < size_t(screen_width); x += lanes) {
        const Lanes window = load_bytes(windows + x);
        Lanes top = splat(pic.backdrop), under = top;
        Lanes top_roles = splat(pic.backdrop_roles), under_roles = top_roles;
        for (size_t i = 0; i < pic.count; i++) {
            const BgStep& s = pic.bgs[i];
            const Lanes colour = load(rows.bg[s.n].colour.data() + x);
            const Lanes shown = (colour < 0) & ((window & s.window_bit) == s.window_bit);
            under = select(shown, top, under);
            under_roles = select(shown, top_roles, under_roles);
            top = select(shown, colour, top);
            top_roles = select(shown, s.roles, top_roles);
        }
        Lanes front_obj{}, alpha{};
        if (pic.objs) {
            const Lanes colour = load(obj_colour + x), info = load(obj_info + x);
            const Lanes prio = info & 3;
            alpha = info >> 8;
            // Window bit 4 lets the OBJ through; it goes in front of BGs of its priority or a higher number.
            const Lanes shown = (colour < 0) & ((window & 0x10) != 0);
            front_obj = shown & ~(prio > (top_roles >> 2));
            const Lanes behind = shown & ~front_obj & ~(prio > (under_roles >> 2));
            const Lanes roles = prio << 2 | pic.obj_roles;
            under = select(front_obj, top, select(behind, colour, under));
            under_roles = select(front_obj, top_roles, select(behind, roles, under_roles));
            top = select(front_obj, colour, top);
            top_roles = select(front_obj, roles, top_roles);
        }
        const Lanes top_first = (top_roles & role_first) != 0, under_second = (under_roles & role_second) != 0;
        // Semi-transparent (alpha 1) and bitmap objects (alpha 2 + a) blend with a second target behind them.
        const Lanes blend_obj = front_obj & (alpha != 0) & under_second;
        const Lanes bitmap = alpha >= 2;
        Lanes wa = splat(16), wb{}, other = under;
        wa = select(blend_obj, select(bitmap, alpha - 1, splat(pic.eva)), wa);
        wb = select(blend_obj, select(bitmap, 17 - alpha, splat(pic.evb)), wb);
        const Lanes effect = ~blend_obj & ((window & 0x20) != 0) & top_first;
        if (pic.effect == 1) {
            const Lanes m = effect & under_second;
            wa = select(m, splat(pic.eva), wa);
            wb = select(m, splat(pic.evb), wb);
        } else if (pic.effect != 0) {
            const int16_t keep = int16_t(16 - pic.evy), add = pic.effect == 2 ? pic.evy : int16_t(1);
            wa = select(effect, splat(keep), wa);
            wb = select(effect, splat(add), wb);
            other = select(effect, splat(pic.fixed), other);
        }
        // Each channel min((top x wa + other x wb) >> 4, 31).
        const auto channel = [&](int shift) {
            const Lanes sum = (((top >> shift) & 31) * wa + ((other >> shift) & 31) * wb) >> 4;
            return select(sum > 31, splat(31), sum);
        };
        const Lanes result = channel(0) | channel(5) << 5 | channel(10) << 10;
        std::memcpy(out + x, &result, sizeof result);
    }
}

// A 5-bit channel times 1053, shifted right by 7, is floor(c x 255 / 31) for every c, and stays within 16 bits.
constexpr bool expand5_by_multiply = [] {
    for (uint32_t c = 0; c < 32; c++)
        if ((c * 1053) >> 7 != expand5(c)) return false;
    return true;
}();
static_assert(expand5_by_multiply);

// `count` pixels of a 15-bit picture as RGBA bytes, alpha 255, eight pixels at a time.
void rgba_of(const uint16_t* pic, size_t count, uint8_t* rgba) {
    using Words = uint16_t __attribute__((vector_size(16)));
    size_t done = 0;
    if constexpr (std::endian::native == std::endian::little) {
        done = count & ~size_t(7);
        for (size_t i = 0; i < done; i += 8) {
            Words c;
            std::memcpy(&c, pic + i, sizeof c);
            const Words r = ((c & 31) * 1053) >> 7, g = (((c >> 5) & 31) * 1053) >> 7, b = (((c >> 10) & 31) * 1053) >> 7;
            // Each pixel's low halfword holds R and G, its high one B and alpha.
            const Words rg = r | g << 8, ba = b | 0xFF00;
            const Words first = __builtin_shuffle(rg, ba, Words{0, 8, 1, 9, 2, 10, 3, 11});
            const Words second = __builtin_shuffle(rg, ba, Words{4, 12, 5, 13, 6, 14, 7, 15});
            std::memcpy(rgba + 4 * i, &first, sizeof first);
            std::memcpy(rgba + 4 * i + 16, &second, sizeof second);
        }
    }
    for (size_t i = 0; i < count - done; i++) {
        const uint16_t c = pic[done + i];
        uint8_t* p = rgba + 4 * done + 4 * i;
        p[0] = expand5(c);
        p[1] = expand5(c >> 5);
        p[2] = expand5(c >> 10);
        p[3] = 255;
    }
}

}  // namespace

void to_rgba(std::span<const uint16_t> pic, std::span<uint8_t> rgba) {
    if (rgba.size() < pic.size() * 4) broken_invariant("ppu: an RGBA picture needs four bytes a pixel");
    rgba_of(pic.data(), pic.size(), rgba.data());
}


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
    rgba_of(pic.data(), screen_pixels, rgba.data());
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
