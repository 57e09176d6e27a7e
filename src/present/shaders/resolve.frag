#version 450
// Reduces the k x k samples of each layer pixel to one layer word: the mean colour of the covered samples
// as RGB555, bit 15 when any sample was covered, and the coverage in sixteenths above it. Edge marking
// runs per sample first.

layout(std140, binding = 0) uniform R {
    uint k;
    uint radius;
    uint edges;
    uint p;
    vec4 edge_color[8];
} r;
layout(binding = 1) uniform sampler2D color_target;
layout(binding = 2) uniform sampler2D id_target;
layout(binding = 3) uniform sampler2D depth_target;

layout(location = 0) out uint word;

uint id_at(ivec2 p) { return uint(round(texelFetch(id_target, p, 0).r * 255.0)); }

bool differs(ivec2 p, ivec2 size, uint me, float z) {
    if (p.x < 0 || p.y < 0 || p.x >= size.x || p.y >= size.y) return false;
    return id_at(p) != me && texelFetch(depth_target, p, 0).r > z;
}

uint q(float v) { return uint(roundEven(clamp(v, 0.0, 1.0) * 31.0)); }

void main() {
    ivec2 px = ivec2(gl_FragCoord.xy);
    ivec2 size = textureSize(color_target, 0);
    int k = int(r.k);
    uint n = 0u;
    vec3 sum = vec3(0.0);
    for (int sy = 0; sy < k; ++sy) {
        for (int sx = 0; sx < k; ++sx) {
            ivec2 p = px * k + ivec2(sx, sy);
            vec4 c = texelFetch(color_target, p, 0);
            if (r.edges == 1u && c.a >= 1.0) {
                uint me = id_at(p);
                float z = texelFetch(depth_target, p, 0).r;
                bool edge = false;
                for (int d = 1; d <= int(r.radius) && !edge; ++d) {
                    edge = differs(p + ivec2(d, 0), size, me, z) || differs(p - ivec2(d, 0), size, me, z) ||
                           differs(p + ivec2(0, d), size, me, z) || differs(p - ivec2(0, d), size, me, z);
                }
                if (edge) c = vec4(r.edge_color[(me >> 3) & 7u].rgb, 1.0);
            }
            if (c.a > 0.0) {
                n += 1u;
                sum += c.rgb;
            }
        }
    }
    if (n == 0u) {
        word = 0u;
        return;
    }
    vec3 mean = sum / float(n);
    word = 0x8000u | q(mean.r) | (q(mean.g) << 5) | (q(mean.b) << 10) | ((n * 16u / uint(k * k)) << 16);
}
