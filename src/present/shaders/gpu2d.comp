#version 450
// The 2D compositor: one invocation per output pixel at the scale. It takes the front two layer candidates
// of the console pixel below, swaps in finer colours from the pools where a record points to them, puts the
// 3D layer in by BG0's priority, applies the colour effects and writes either the RGBA screen (mode 0) or a
// capture into a pool slot (modes 1 and 2).

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(std140, binding = 0) uniform C {
    uint s;
    uint mode;
    uint dst;
    uint cw;
    uint ch;
    uint show;
    uint backdrop;
    uint bldcnt;
    uint bldalpha;
    uint bldy;
    uint bg0prio;
    uint bright;
    uint use_l3;
    uint engine;
    uint _p0;
    uint _p1;
    uvec4 slot_cw[4];
    uvec4 slot_off[4];
} c;

layout(std430, binding = 1) readonly buffer Rec { uvec4 rec[]; };
layout(std430, binding = 2) buffer Pool { uint pool[]; };
layout(binding = 3) uniform usampler2D l3;
layout(std430, binding = 4) buffer Out { uint outp[]; };
layout(std430, binding = 5) readonly buffer Spool { uint spool[]; };
layout(std430, binding = 6) readonly buffer Spw { uint spw[]; };

struct Cand {
    uint colour;
    uint layer;  // 0-3 BG, 4 OBJ, 5 backdrop, 7 a transparent texel of a replaced sprite
    uint prio;
    uint alpha;
};

uint slot_width(uint slot) { return c.slot_cw[slot >> 2][slot & 3u]; }
uint slot_offset(uint slot) { return c.slot_off[slot >> 2][slot & 3u]; }

// Pool words outside the buffers read as 0: a record never steers a read past them.
uint pool_at(uint i) { return i < uint(pool.length()) ? pool[i] : 0u; }
uint spool_at(uint i) { return i < uint(spool.length()) ? spool[i] : 0u; }

Cand backdrop_cand() { return Cand(c.backdrop & 0x7FFFu, 5u, 4u, 0u); }

Cand candidate(uint a, uint b, uint sx, uint sy) {
    Cand k = Cand(a & 0x7FFFu, (a >> 15) & 7u, (a >> 18) & 3u, (a >> 20) & 31u);
    if ((b & 0x80000000u) == 0u) return k;
    const uint s = c.s;
    const uint fx = (b & (1u << 26)) != 0u ? s - 1u - sx : sx;
    const uint fy = (b & (1u << 25)) != 0u ? s - 1u - sy : sy;
    const uint tx = b & 0x1FFu;
    const uint ty = (b >> 9) & 0x1FFu;
    const uint slot = (b >> 27) & 15u;
    if (slot == 15u) {
        const uint i = c.engine * 128u + ((b >> 18) & 127u);
        const uint w = spw[i];
        const uint v = spool_at(i * 4096u * s * s + ty * s * w * s + fy * w * s + tx * s + fx);
        k.colour = v & 0x7FFFu;
        if ((v & 0x8000u) == 0u) k.layer = 7u;
    } else {
        k.colour = pool_at(slot_offset(slot) + (ty * s + fy) * slot_width(slot) * s + tx * s + fx) & 0x7FFFu;
    }
    return k;
}

uint blend(uint a, uint b, uint ea, uint eb) {
    ea = min(ea, 16u);
    eb = min(eb, 16u);
    uint r = 0u;
    for (uint k = 0u; k < 15u; k += 5u) {
        const uint v = (((a >> k) & 31u) * ea + ((b >> k) & 31u) * eb) / 16u;
        r |= min(v, 31u) << k;
    }
    return r;
}

uint fade(uint a, uint y, bool up) {
    uint r = 0u;
    for (uint k = 0u; k < 15u; k += 5u) {
        const uint v = (a >> k) & 31u;
        r |= (up ? v + (31u - v) * y / 16u : v - v * y / 16u) << k;
    }
    return r;
}

bool first_target(Cand p) { return (c.bldcnt & (1u << p.layer)) != 0u; }
bool second_target(Cand p) { return (c.bldcnt & (0x100u << p.layer)) != 0u; }

uint compose(Cand top, Cand second, bool effects) {
    const uint eva = c.bldalpha & 31u;
    const uint evb = (c.bldalpha >> 8) & 31u;
    if (top.layer == 4u && top.alpha > 0u && second_target(second)) {
        uint ea = eva, eb = evb;
        if (top.alpha > 1u) {
            ea = top.alpha - 1u;
            eb = ea <= 16u ? 16u - ea : 16u;
        }
        return blend(top.colour, second.colour, ea, eb) & 0x7FFFu;
    }
    if (effects && first_target(top)) {
        const uint y = min(c.bldy & 31u, 16u);
        switch ((c.bldcnt >> 6) & 3u) {
        case 1u: return (second_target(second) ? blend(top.colour, second.colour, eva, evb) : top.colour) & 0x7FFFu;
        case 2u: return fade(top.colour, y, true) & 0x7FFFu;
        case 3u: return fade(top.colour, y, false) & 0x7FFFu;
        default: return top.colour & 0x7FFFu;
        }
    }
    return top.colour & 0x7FFFu;
}

uint sort_key(Cand p) { return p.prio * 8u + (p.layer == 4u ? 0u : p.layer + 1u); }

void main() {
    const uint s = c.s;
    const uint x = gl_GlobalInvocationID.x;
    const uint y = gl_GlobalInvocationID.y;
    if (x >= 256u * s || y >= 192u * s) return;
    if (c.mode != 0u && (x >= c.cw * s || y >= c.ch * s)) return;

    const uint l3v = c.use_l3 == 1u ? texelFetch(l3, ivec2(x, y), 0).r : 0u;
    if (c.mode == 2u) {
        const uint i = slot_offset(c.dst) + y * c.cw * s + x;
        if (i < uint(pool.length())) pool[i] = l3v & 0xFFFFu;
        return;
    }

    uint col = 0x7FFFu;
    if (c.show == 1u) {
        // x / s and y / s through a float multiply: an integer division by a uniform runs lane by lane on
        // CPU drivers. Exact: a quotient's fraction stays at least 0.5 / s away from the next integer.
        const float inv_s = 1.0 / float(s);
        const uint cx = uint((float(x) + 0.5) * inv_s), cy = uint((float(y) + 0.5) * inv_s);
        const uvec4 r = rec[cy * 256u + cx];
        const uint sx = x - cx * s, sy = y - cy * s;
        Cand c0 = backdrop_cand();
        Cand c1 = backdrop_cand();
        if ((r.x & 0x80000000u) != 0u) c0 = candidate(r.x, r.z, sx, sy);
        if ((r.y & 0x80000000u) != 0u) c1 = candidate(r.y, r.w, sx, sy);
        if (c0.layer == 7u) {
            c0 = c1;
            c1 = backdrop_cand();
        }
        if (c1.layer == 7u) c1 = backdrop_cand();

        const bool effects = (r.x & (1u << 25)) != 0u;
        const uint behind = compose(c0, c1, effects);
        col = behind;
        if ((r.x & (1u << 26)) != 0u && (l3v & 0x8000u) != 0u) {
            const Cand p3 = Cand(l3v & 0x7FFFu, 0u, c.bg0prio, 0u);
            Cand top = c0, second = c1;
            if (sort_key(p3) < sort_key(c0)) {
                top = p3;
                second = c0;
            } else if (sort_key(p3) < sort_key(c1)) {
                second = p3;
            }
            col = compose(top, second, effects);
            const uint cov = (l3v >> 16) & 31u;
            if (cov > 0u && cov < 16u) col = blend(col, behind, cov, 16u - cov);
        }
    }

    if (c.mode == 1u) {
        const uint i = slot_offset(c.dst) + y * c.cw * s + x;
        if (i < uint(pool.length())) pool[i] = col | 0x8000u;
        return;
    }

    uint px = 0xFFFFFFFFu;
    if (c.show == 1u) {
        px = 0xFF000000u;
        const uint f = min(c.bright & 31u, 16u);
        const uint m = (c.bright >> 14) & 3u;
        for (uint k = 0u; k < 3u; ++k) {
            uint v = ((col >> (5u * k)) & 31u) * 255u / 31u;
            if (f != 0u) {
                if (m == 1u) v = v + (255u - v) * f / 16u;
                else if (m == 2u) v = v - v * f / 16u;
            }
            px |= v << (8u * k);
        }
    }
    outp[y * 256u * s + x] = px;
}
