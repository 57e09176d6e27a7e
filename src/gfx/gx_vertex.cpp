// The geometry commands that make vertices and polygons, light normals and answer the visibility tests.

#include <algorithm>
#include <cmath>

#include "common/guest_math.hpp"
#include "gfx/gx.hpp"

namespace vl {

namespace {

double lo(uint32_t w) { return double(int16_t(w & 0xFFFF)); }
double hi(uint32_t w) { return double(int16_t(w >> 16)); }
double s10(uint32_t w, unsigned at) { return double(sign_extend(w >> at, 10)); }

}  // namespace

void Gx::set_texcoord(uint32_t word) {
    // The raw word is kept because normal and vertex start again from it in modes 2 and 3.
    raw_texcoord = word;
    double s = lo(word) / 16, t = hi(word) / 16;
    if (texcoord_mode() == 1) {
        // Coordinates have four fraction bits, so 0x00200010 means s = 1, t = 2. The two 1/16
        // inputs bring the texture matrix's lower rows to the same scale.
        const gx::Vec4 r = gx::apply({s, t, 1.0 / 16, 1.0 / 16}, tex);
        s = r[0];
        t = r[1];
    }
    texcoord = {s, t};
}

// Lights a normal and leaves the result in color, where the following vertices pick it up.
// Material, lights and vector matrix must therefore be set before this command.
void Gx::normal(uint32_t word) {
    const gx::Vec4 n{s10(word, 0) / 512, s10(word, 10) / 512, s10(word, 20) / 512, 0};
    if (texcoord_mode() == 2) {
        // The untransformed normal feeds the texture matrix; its translation row is in 1/16 texels here.
        const double s = lo(raw_texcoord) / 16 + tex[3][0] / 16 + n[0] * tex[0][0] + n[1] * tex[1][0] +
                         n[2] * tex[2][0];
        const double t = hi(raw_texcoord) / 16 + tex[3][1] / 16 + n[0] * tex[0][1] + n[1] * tex[1][1] +
                         n[2] * tex[2][1];
        texcoord = {s, t};
    }
    const gx::Vec4 m = gx::apply(n, vec);
    gx::Rgb c = emission;
    // A light counts when either the latched or the pending attribute word enables it.
    const uint32_t enabled = (polygon_attr | pending_attr) & 15;
    for (unsigned i = 0; i < 4; ++i) {
        if (!(enabled & (1u << i))) continue;
        const gx::Rgb& l = lights[i].direction;
        const gx::Rgb& lc = lights[i].color;
        // Light directions point away from the light, hence the minus sign: direction (0, 0, -1)
        // on normal (0, 0, 1) gives d = 1.
        double d = std::max(0.0, -(l[0] * m[0] + l[1] * m[1] + l[2] * m[2]));
        if (d > 1) d = 1;
        // Half of the light direction plus the view direction (0, 0, -1). It is not normalised, so
        // q is largest when light and view agree.
        const gx::Rgb h{l[0] / 2, l[1] / 2, (l[2] - 1) / 2};
        const double q = std::max(0.0, -(h[0] * m[0] + h[1] * m[1] + h[2] * m[2]));
        double spec = q > 1 ? 1.0 : std::min(q * q, 1.0);
        if (shininess_on) {
            // Maps 0..1 onto the 128 table entries: 0.5 gives floor(63.5) = 63.
            const int64_t idx = std::min<int64_t>(saturate_cast<int64_t>(std::floor(spec * 127)), 127);
            spec = shininess[size_t(std::max<int64_t>(idx, 0))] / 255.0;
        }
        for (int k = 0; k < 3; ++k)
            c[k] += ambient[k] * lc[k] / 31 + (d * diffuse[k] * lc[k] + spec * specular[k] * lc[k]) / 31;
    }
    color = {std::min(c[0], 31.0), std::min(c[1], 31.0), std::min(c[2], 31.0)};
}

void Gx::vertex(double x, double y, double z) {
    last_vertex = {x, y, z};
    const gx::Vec4 clip = gx::apply({x, y, z, 1}, gx::mul(pos, proj));
    double s = texcoord[0], t = texcoord[1];
    if (texcoord_mode() == 3) {
        s = lo(raw_texcoord) / 16 + x * tex[0][0] + y * tex[1][0] + z * tex[2][0] + tex[3][0];
        t = hi(raw_texcoord) / 16 + x * tex[0][1] + y * tex[1][1] + z * tex[2][1] + tex[3][1];
    }
    vertices.push_back(Vertex{clip[0], clip[1], clip[2], clip[3], s, t, color[0], color[1], color[2]});
    // Counts vertices since the primitive began. The vertex list is trimmed as strips advance, so
    // its size cannot tell odd triangles from even ones.
    const uint64_t k = strip_count++;

    auto emit = [&](std::initializer_list<size_t> order) {
        // When the list is full the polygon is dropped, but the caller still trims the vertices,
        // so assembly stays in step.
        if (polys.size() >= gx::max_pending_polys) return;
        Poly p;
        for (size_t i : order) p.corner[p.count++] = vertices[i];
        p.polygon_attr = polygon_attr;
        p.teximage_param = teximage_param;
        p.pltt_base = pltt_base;
        polys.push_back(p);
    };
    switch (prim_type) {
    case 0:
        if (vertices.size() == 3) {
            emit({0, 1, 2});
            vertices.clear();
        }
        break;
    case 1:
        if (vertices.size() == 4) {
            emit({0, 1, 2, 3});
            vertices.clear();
        }
        break;
    case 2:
        if (vertices.size() == 3) {
            // The first triangle completes at k = 2 and keeps its order; the next, at k = 3, swaps
            // its first two corners. Without the swap every other triangle would face the opposite
            // way and be culled differently.
            if (k % 2 == 0) emit({0, 1, 2});
            else emit({1, 0, 2});
            vertices.erase(vertices.begin());
        }
        break;
    default:
        if (vertices.size() == 4) {
            // Quad strip vertices come in pairs across the strip, so the last two are exchanged to
            // walk around the outline. The second pair stays as the first edge of the next quad.
            emit({0, 1, 3, 2});
            vertices.erase(vertices.begin(), vertices.begin() + 2);
        }
        break;
    }
}

void Gx::box_test(uint32_t w1, uint32_t w2, uint32_t w3) {
    const double x = lo(w1) / 4096, y = hi(w1) / 4096, z = lo(w2) / 4096;
    const double width = hi(w2) / 4096, height = lo(w3) / 4096, depth = hi(w3) / 4096;
    const gx::Matrix m = gx::mul(pos, proj);
    std::array<gx::Vec4, 8> c;
    for (unsigned i = 0; i < 8; ++i)
        c[i] = gx::apply({x + ((i & 1) ? width : 0), y + ((i & 2) ? height : 0), z + ((i & 4) ? depth : 0), 1}, m);
    bool outside = false;
    for (int axis = 0; axis < 3 && !outside; ++axis) {
        // A NaN compares false both ways, so it never counts as outside.
        bool all_above = true, all_below = true;
        for (const gx::Vec4& v : c) {
            all_above = all_above && v[axis] > v[3];
            all_below = all_below && v[axis] < -v[3];
        }
        // The box is outside only when all eight corners lie beyond the same plane, so one that
        // misses the view diagonally can still count as visible.
        outside = all_above || all_below;
    }
    box_result = !outside;
}

void Gx::position_test(uint32_t w1, uint32_t w2) {
    const gx::Vec4 r = gx::apply({lo(w1) / 4096, hi(w1) / 4096, lo(w2) / 4096, 1}, gx::mul(pos, proj));
    // Results go back to 12 fraction bits: a clip coordinate of 1.5 is stored as 6144.
    for (int i = 0; i < 4; ++i) pos_result[i] = saturate_cast<int32_t>(r[i] * 4096);
}

void Gx::vector_test(uint32_t word) {
    const gx::Vec4 r = gx::apply({s10(word, 0) / 512, s10(word, 10) / 512, s10(word, 20) / 512, 0}, vec);
    for (int i = 0; i < 3; ++i) vec_result[i] = saturate_cast<int16_t>(r[i] * 4096);
}

}  // namespace vl
