#version 450
// The console's texel formats, shading modes, alpha test and translucency parts. Built twice: plain, and
// with DEPTH_EQUAL, where the fragment depth is pulled nearer by `eps` for the less-or-equal test.

layout(std140, binding = 0) uniform U {
    vec2 size;
    float wscale;
    float eps;
    float alpha_test;
    uint flags;
    uint p0, p1;
    vec4 toon[32];
} u;
layout(std430, binding = 1) readonly buffer Tex { uint words[]; } tex;
layout(std430, binding = 2) readonly buffer Pal { uint words[]; } pal;
layout(binding = 3) uniform sampler2D atlas;
layout(std430, binding = 4) readonly buffer Ent { uvec4 e[]; } ent;

layout(location = 0) in vec3 v_color;
layout(location = 1) in vec2 v_uv;
layout(location = 2) flat in uvec4 v_poly;
layout(location = 3) flat in uint v_part;
layout(location = 4) flat in vec3 v_one_color;
layout(location = 5) flat in uint v_one_colour;

layout(location = 0) out vec4 o_color;
layout(location = 1) out vec4 o_id;

struct Texel {
    bool present;
    vec4 c;
};

uint tex_byte(uint off) {
    off &= 0x7FFFFu;
    return (tex.words[off >> 2] >> ((off & 3u) * 8u)) & 0xFFu;
}

uint pal_word(uint off) {
    off &= 0x1FFFEu;
    return (pal.words[off >> 2] >> ((off & 2u) * 8u)) & 0xFFFFu;
}

vec3 rgb555(uint c) {
    return vec3(float(c & 31u), float((c >> 5) & 31u), float((c >> 10) & 31u)) / 31.0;
}

vec3 pal_rgb(uint off) { return rgb555(pal_word(off)); }

// The non-negative remainder of v by n > 0. Console textures are powers of two in size, where a mask of the
// two's-complement value is that remainder and spares a division; GLSL leaves % of a negative operand
// undefined.
int euclid_mod(int v, int n) {
    if ((n & (n - 1)) == 0) return v & (n - 1);
    if (v >= 0) return v % n;
    return n - 1 - (-(v + 1)) % n;
}

// By remainders, not masks: an enhanced picture (a mod) may have any size.
int wrap_axis(int v, int size, bool repeat, bool flip) {
    if (!repeat) return clamp(v, 0, size - 1);
    if (flip) {
        int m = euclid_mod(v, 2 * size);
        return m >= size ? 2 * size - 1 - m : m;
    }
    return euclid_mod(v, size);
}

Texel absent() { return Texel(false, vec4(0.0)); }

Texel texel(uint P, uint Q, int si, int ti) {
    int w = 8 << ((P >> 20) & 7u);
    int h = 8 << ((P >> 23) & 7u);
    uint base = (P & 0xFFFFu) * 8u;
    uint s = uint(wrap_axis(si, w, (P & (1u << 16)) != 0u, (P & (1u << 18)) != 0u));
    uint t = uint(wrap_axis(ti, h, (P & (1u << 17)) != 0u, (P & (1u << 19)) != 0u));
    uint i = t * uint(w) + s;
    uint palbase = Q * 16u;
    bool tr0 = (P & (1u << 29)) != 0u;
    uint format = (P >> 26) & 7u;
    if (format == 1u) {
        uint b = tex_byte(base + i);
        uint v = b >> 5;
        uint a = 4u * v + v / 2u;
        if (a == 0u) return absent();
        return Texel(true, vec4(pal_rgb(palbase + (b & 31u) * 2u), float(a) / 31.0));
    }
    if (format == 2u) {
        uint idx = (tex_byte(base + i / 4u) >> (2u * (i % 4u))) & 3u;
        if (idx == 0u && tr0) return absent();
        return Texel(true, vec4(pal_rgb(Q * 8u + idx * 2u), 1.0));
    }
    if (format == 3u) {
        uint idx = (tex_byte(base + i / 2u) >> (4u * (i % 2u))) & 15u;
        if (idx == 0u && tr0) return absent();
        return Texel(true, vec4(pal_rgb(palbase + idx * 2u), 1.0));
    }
    if (format == 4u) {
        uint idx = tex_byte(base + i);
        if (idx == 0u && tr0) return absent();
        return Texel(true, vec4(pal_rgb(palbase + idx * 2u), 1.0));
    }
    if (format == 5u) {
        uint block = (t / 4u) * (uint(w) / 4u) + s / 4u;
        uint word = base + block * 4u;
        uint code = (tex_byte(word + t % 4u) >> (2u * (s % 4u))) & 3u;
        uint at = 0x20000u + (word & 0x1FFFFu) / 2u + (word >= 0x40000u ? 0x1000u : 0u);
        uint pw = tex_byte(at) | (tex_byte(at + 1u) << 8);
        uint cb = palbase + (pw & 0x3FFFu) * 4u;
        uint m = pw >> 14;
        vec3 c0 = pal_rgb(cb), c1 = pal_rgb(cb + 2u);
        if (code == 0u) return Texel(true, vec4(c0, 1.0));
        if (code == 1u) return Texel(true, vec4(c1, 1.0));
        if (code == 2u) {
            if (m == 1u) return Texel(true, vec4((c0 + c1) / 2.0, 1.0));
            if (m == 3u) return Texel(true, vec4((5.0 * c0 + 3.0 * c1) / 8.0, 1.0));
            return Texel(true, vec4(pal_rgb(cb + 4u), 1.0));
        }
        if (m == 2u) return Texel(true, vec4(pal_rgb(cb + 6u), 1.0));
        if (m == 3u) return Texel(true, vec4((3.0 * c0 + 5.0 * c1) / 8.0, 1.0));
        return absent();
    }
    if (format == 6u) {
        uint b = tex_byte(base + i);
        uint a = b >> 3;
        if (a == 0u) return absent();
        return Texel(true, vec4(pal_rgb(palbase + (b & 7u) * 2u), float(a) / 31.0));
    }
    if (format == 7u) {
        uint at = base + i * 2u;
        uint c = tex_byte(at) | (tex_byte(at + 1u) << 8);
        if ((c & 0x8000u) == 0u) return absent();
        return Texel(true, vec4(rgb555(c), 1.0));
    }
    return absent();
}

bool alpha_format(uint P) {
    uint format = (P >> 26) & 7u;
    return format == 1u || format == 6u;
}

// A texel of an enhanced picture: the console texture's wrap rules at the entry's own size.
Texel etexel(uint P, uvec4 e, int si, int ti) {
    int s = wrap_axis(si, int(e.z), (P & (1u << 16)) != 0u, (P & (1u << 18)) != 0u);
    int t = wrap_axis(ti, int(e.w), (P & (1u << 17)) != 0u, (P & (1u << 19)) != 0u);
    vec4 c = texelFetch(atlas, ivec2(int(e.x) + s, int(e.y) + t), 0);
    if (alpha_format(P)) return c.a <= 0.0 ? absent() : Texel(true, c);
    return c.a < 0.5 ? absent() : Texel(true, vec4(c.rgb, 1.0));
}

Texel fetch(uint P, uint Q, uint e, int s, int t) {
    if (e != 0u) return etexel(P, ent.e[e], s, t);
    return texel(P, Q, s, t);
}

Texel texel_bilinear(uint P, uint Q, uint e, vec2 st) {
    vec2 uv = st - 0.5;
    vec2 fl = floor(uv);
    vec2 f = uv - fl;
    int i = int(fl.x), j = int(fl.y);
    vec3 sum = vec3(0.0);
    float asum = 0.0;
    Texel t00 = fetch(P, Q, e, i, j);
    Texel t10 = fetch(P, Q, e, i + 1, j);
    Texel t01 = fetch(P, Q, e, i, j + 1);
    Texel t11 = fetch(P, Q, e, i + 1, j + 1);
    float w00 = (1.0 - f.x) * (1.0 - f.y), w10 = f.x * (1.0 - f.y), w01 = (1.0 - f.x) * f.y, w11 = f.x * f.y;
    if (t00.present) { sum += t00.c.rgb * t00.c.a * w00; asum += t00.c.a * w00; }
    if (t10.present) { sum += t10.c.rgb * t10.c.a * w10; asum += t10.c.a * w10; }
    if (t01.present) { sum += t01.c.rgb * t01.c.a * w01; asum += t01.c.a * w01; }
    if (t11.present) { sum += t11.c.rgb * t11.c.a * w11; asum += t11.c.a * w11; }
    if (alpha_format(P)) return asum <= 0.0 ? absent() : Texel(true, vec4(sum / asum, asum));
    return asum < 0.5 ? absent() : Texel(true, vec4(sum / asum, 1.0));
}

void main() {
    uint attr = v_poly.x, P = v_poly.y, Q = v_poly.z, e = v_poly.w;
    vec3 tc = vec3(1.0);
    float ta = 1.0;
    if (((P >> 26) & 7u) != 0u) {
        vec2 st = v_uv;
        if (e != 0u) {
            uvec4 en = ent.e[e];
            st *= vec2(float(en.z) / float(8 << ((P >> 20) & 7u)), float(en.w) / float(8 << ((P >> 23) & 7u)));
        }
        Texel tx = (u.flags & 4u) != 0u ? texel_bilinear(P, Q, e, st) : fetch(P, Q, e, int(floor(st.x)), int(floor(st.y)));
        if (!tx.present) discard;
        tc = tx.c.rgb;
        ta = tx.c.a;
    }
    float alpha = float((attr >> 16) & 31u) / 31.0;
    float a = ta * alpha;
    // A triangle of one colour takes it as it is, as the CPU does: interpolated, red r lands a step below
    // r / 31 and the toon entry, taken by truncation, would be r - 1.
    vec3 vc = v_one_colour != 0u ? v_one_color : v_color;
    uint mode = (attr >> 4) & 3u;
    vec3 rgb;
    if (mode == 1u) {
        rgb = tc * ta + vc * (1.0 - ta);
        a = alpha;
    } else if (mode == 2u) {
        vec3 tn;
        if ((u.flags & 8u) != 0u) {
            float l = clamp(vc.r * 31.0, 0.0, 31.0);
            int i = int(floor(l));
            tn = u.toon[i].rgb + (u.toon[min(i + 1, 31)].rgb - u.toon[i].rgb) * (l - float(i));
        } else {
            tn = u.toon[min(int(vc.r * 31.0), 31)].rgb;
        }
        rgb = (u.flags & 2u) != 0u ? min(tc * vc.r + tn, vec3(1.0)) : tc * tn;
    } else {
        rgb = tc * vc;
    }
    if (a <= u.alpha_test) discard;
    if (mode == 3u) discard;
    if (v_part == 1u && a >= 1.0) discard;
    if (v_part == 2u && a < 1.0) discard;
    o_color = vec4(rgb, a);
    o_id = vec4(float((attr >> 24) & 63u) / 255.0, 0.0, 0.0, a >= 1.0 ? 1.0 : 0.0);
#ifdef DEPTH_EQUAL
    gl_FragDepth = max(gl_FragCoord.z - u.eps, 0.0);
#endif
}
