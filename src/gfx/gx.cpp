/*
 * Decodes geometry commands and keeps the state they change. Words arrive through fifo, which
 * unpacks up to four command ids from one word, or through port, which gathers the words of a
 * single command; both share the cmd and params queues and end in exec. exec updates matrices,
 * material and lights, or passes vertices on to be assembled into polys. Command 0x50 moves the
 * finished polygons into frame, so the renderers' list stays unchanged while the next one is
 * built.
 */
#include "gfx/gx.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "common/error.hpp"
#include "common/guest_math.hpp"

namespace vl {

namespace gx {

Matrix mul(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += a[i][k] * b[k][j];
            r[i][j] = s;
        }
    return r;
}

Vec4 apply(const Vec4& v, const Matrix& m) {
    Vec4 r{};
    for (int j = 0; j < 4; ++j) r[j] = v[0] * m[0][j] + v[1] * m[1][j] + v[2] * m[2][j] + v[3] * m[3][j];
    return r;
}

// The largest count, 32, is also the size of the local buffers in run_ready and port, so a longer
// command would need those enlarged. An unknown id takes no words and exec ignores it.
uint64_t param_count(uint32_t cmd) {
    switch (cmd & 0xFF) {
    case 0x10: case 0x12: case 0x13: case 0x14: return 1;
    case 0x16: case 0x18: return 16;
    case 0x17: case 0x19: return 12;
    case 0x1A: return 9;
    case 0x1B: case 0x1C: return 3;
    case 0x20: case 0x21: case 0x22: return 1;
    case 0x23: return 2;
    case 0x24: case 0x25: case 0x26: case 0x27: case 0x28: case 0x29: case 0x2A: case 0x2B: return 1;
    case 0x30: case 0x31: case 0x32: case 0x33: return 1;
    case 0x34: return 32;
    case 0x40: case 0x50: case 0x60: return 1;
    case 0x70: return 3;
    case 0x71: return 2;
    case 0x72: return 1;
    default: return 0;
    }
}

}  // namespace gx

namespace {

using gx::Matrix;

// Signed fixed point with 12 fraction bits: 0x1000 is 1.0 and 0xFFFFF800 is -0.5.
double fixed12(uint32_t w) { return double(int32_t(w)) / 4096.0; }

// A 5-bit channel triple at bit `at`.
gx::Rgb rgb5(uint32_t w, unsigned at) {
    return {double((w >> at) & 31), double((w >> (at + 5)) & 31), double((w >> (at + 10)) & 31)};
}

Matrix matrix4x4(std::span<const uint32_t> p) {
    Matrix m{};
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = fixed12(p[i]);
    return m;
}

Matrix matrix4x3(std::span<const uint32_t> p) {
    Matrix m{};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) m[r][c] = fixed12(p[r * 3 + c]);
        // The command carries three columns; the fourth is filled with 0, 0, 0, 1 so that w passes
        // through unchanged.
        m[r][3] = r == 3 ? 1.0 : 0.0;
    }
    return m;
}

Matrix matrix3x3(std::span<const uint32_t> p) {
    Matrix m = gx::identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = fixed12(p[r * 3 + c]);
    return m;
}

// These return the signed field unscaled; the caller divides by what its format needs.
double lo(uint32_t w) { return double(int16_t(w & 0xFFFF)); }
double hi(uint32_t w) { return double(int16_t(w >> 16)); }
double s10(uint32_t w, unsigned at) { return double(sign_extend(w >> at, 10)); }

}  // namespace

Gx::Gx() {
    // The stack arrays have no initialiser in the class, so this gives a restore from an unused
    // slot a defined matrix.
    pos_stack.fill(gx::identity());
    vec_stack.fill(gx::identity());
}

// A word is a parameter while commands are queued, otherwise a new set of packed ids. A command
// half gathered through a port is dropped first, so its words cannot be mistaken for FIFO
// parameters.
void Gx::fifo(uint32_t word) {
    if (port_open) {
        cmd.clear();
        params.clear();
        port_open = false;
    } else if (!cmd.empty()) {
        params.push_back(word);
        run_ready();
        return;
    }
    if (word == 0) return;
    // Ids are queued from the low byte up to the highest nonzero byte. 0x00001510 queues 0x10 and
    // 0x15: 0x10 waits for its one parameter word, and once that arrives both run in turn.
    unsigned k = (word >> 24) ? 4 : (word >> 16) ? 3 : (word >> 8) ? 2 : 1;
    cmd.clear();
    for (unsigned i = 0; i < k; ++i) cmd.push_back(uint8_t(word >> (8 * i)));
    params.clear();
    run_ready();
}

void Gx::run_ready() {
    while (!cmd.empty()) {
        const uint8_t id = cmd.front();
        const size_t n = gx::param_count(id);
        if (params.size() < n) return;
        // The words are copied out and the command removed before exec, so the queues already
        // describe what remains when it runs.
        std::array<uint32_t, 32> taken{};
        std::copy_n(params.begin(), n, taken.begin());
        params.erase(params.begin(), params.begin() + ptrdiff_t(n));
        cmd.erase(cmd.begin());
        exec(id, std::span<const uint32_t>(taken.data(), n));
    }
}

void Gx::port(uint32_t command, uint32_t word) {
    const uint8_t id = uint8_t(command & 0xFF);
    const size_t n = gx::param_count(id);
    if (n == 0) {
        exec(id, {});
        return;
    }
    // Gathering continues only while the same id is written. Another id that takes parameters, or
    // commands left waiting by the FIFO, discards what was collected and starts afresh.
    if (!(port_open && cmd.size() == 1 && cmd.front() == id)) {
        cmd.assign(1, id);
        params.clear();
        port_open = true;
    }
    params.push_back(word);
    if (params.size() == n) {
        std::array<uint32_t, 32> taken{};
        std::copy_n(params.begin(), n, taken.begin());
        params.clear();
        cmd.clear();
        port_open = false;
        exec(id, std::span<const uint32_t>(taken.data(), n));
    }
}

Matrix& Gx::current() {
    switch (mode) {
    case 0: return proj;
    case 3: return tex;
    // Modes 1 and 2 both work on the position matrix; load and mult add the vector matrix
    // themselves in mode 2.
    default: return pos;
    }
}

void Gx::load(const Matrix& m) {
    current() = m;
    if (mode == 2) vec = m;
}

// Vectors are rows, so with m on the left the newest transform is applied to a vertex first,
// before those already accumulated.
void Gx::mult(const Matrix& m) {
    switch (mode) {
    case 0: proj = gx::mul(m, proj); break;
    case 1: pos = gx::mul(m, pos); break;
    case 2:
        pos = gx::mul(m, pos);
        vec = gx::mul(m, vec);
        break;
    default: tex = gx::mul(m, tex); break;
    }
}

void Gx::push() {
    if (mode == 0) { proj_stack = proj; return; }
    if (mode == 3) { tex_stack = tex; return; }
    // A push at sp 30 fills slot 30 and moves sp to 31. A push at 31 overwrites slot 31, leaves sp
    // there and sets the overflow flag, which nothing in these commands clears.
    if (sp >= 31) overflow = true;
    const size_t slot = std::min<uint64_t>(sp, 31);
    pos_stack[slot] = pos;
    vec_stack[slot] = vec;
    sp = std::min<uint64_t>(sp + 1, 31);
}

void Gx::pop(uint32_t word) {
    if (mode == 0) { proj = proj_stack; return; }
    if (mode == 3) { tex = tex_stack; return; }
    // The count is signed, so pop can move either way: from sp 5, a word of 2 leads to slot 3 and
    // 0x3F, which is -1, to slot 6. Results outside 0..31 are clamped and flagged.
    const int64_t n = sign_extend(word & 0x3F, 6);
    const int64_t s = int64_t(sp) - n;
    if (s < 0 || s > 31) overflow = true;
    sp = uint64_t(std::clamp<int64_t>(s, 0, 31));
    pos = pos_stack[sp];
    vec = vec_stack[sp];
}

// Writes a numbered slot directly and leaves sp alone; the word is ignored for the single-slot
// projection and texture stacks.
void Gx::store(uint32_t word) {
    if (mode == 0) { proj_stack = proj; return; }
    if (mode == 3) { tex_stack = tex; return; }
    pos_stack[word & 31] = pos;
    vec_stack[word & 31] = vec;
}

void Gx::restore(uint32_t word) {
    if (mode == 0) { proj = proj_stack; return; }
    if (mode == 3) { tex = tex_stack; return; }
    pos = pos_stack[word & 31];
    vec = vec_stack[word & 31];
}

void Gx::exec(uint8_t id, std::span<const uint32_t> p) {
    // The exact count is what makes the fixed indexes into p below valid.
    if (p.size() != gx::param_count(id))
        broken_invariant(fmt::format("geometry command {:#x} run with {} parameter words", id, p.size()));
    const uint32_t w1 = p.empty() ? 0 : p[0];
    switch (id) {
    case 0x10: mode = w1 & 3; break;
    case 0x11: push(); break;
    case 0x12: pop(w1); break;
    case 0x13: store(w1); break;
    case 0x14: restore(w1); break;
    case 0x15: load(gx::identity()); break;
    case 0x16: load(matrix4x4(p)); break;
    case 0x17: load(matrix4x3(p)); break;
    case 0x18: mult(matrix4x4(p)); break;
    case 0x19: mult(matrix4x3(p)); break;
    case 0x1A: mult(matrix3x3(p)); break;
    case 0x1B: {
        Matrix s = gx::identity();
        for (int i = 0; i < 3; ++i) s[i][i] = fixed12(p[i]);
        // Scaling goes through current() rather than mult, so in mode 2 the vector matrix is left
        // out and normals keep their length.
        Matrix& target = current();
        target = gx::mul(s, target);
        break;
    }
    case 0x1C: {
        Matrix t = gx::identity();
        for (int i = 0; i < 3; ++i) t[3][i] = fixed12(p[i]);
        mult(t);
        break;
    }
    case 0x20: color = rgb5(w1, 0); break;
    case 0x21: normal(w1); break;
    case 0x22: set_texcoord(w1); break;
    case 0x23: vertex(lo(w1) / 4096, hi(w1) / 4096, lo(p[1]) / 4096); break;
    // Ten-bit coordinates have six fraction bits here: 64 is 1.0 and -32 is -0.5.
    case 0x24: vertex(s10(w1, 0) / 64, s10(w1, 10) / 64, s10(w1, 20) / 64); break;
    // The three short forms send two coordinates and reuse the third from the last vertex, before
    // any matrix was applied to it.
    case 0x25: vertex(lo(w1) / 4096, hi(w1) / 4096, last_vertex[2]); break;
    case 0x26: vertex(lo(w1) / 4096, last_vertex[1], hi(w1) / 4096); break;
    case 0x27: vertex(last_vertex[0], lo(w1) / 4096, hi(w1) / 4096); break;
    case 0x28:
        vertex(last_vertex[0] + s10(w1, 0) / 4096, last_vertex[1] + s10(w1, 10) / 4096,
               last_vertex[2] + s10(w1, 20) / 4096);
        break;
    // Polygons take this word at the next 0x40, but normal reads its light bits at once.
    case 0x29: pending_attr = w1; break;
    case 0x2A: teximage_param = w1; break;
    case 0x2B: pltt_base = w1 & 0x1FFF; break;
    case 0x30:
        diffuse = rgb5(w1, 0);
        ambient = rgb5(w1, 16);
        if (w1 & 0x8000) color = diffuse;
        break;
    case 0x31:
        specular = rgb5(w1, 0);
        emission = rgb5(w1, 16);
        shininess_on = (w1 & 0x8000) != 0;
        break;
    case 0x32: {
        // The direction is transformed by the vector matrix of this moment; later matrix changes
        // do not move the light.
        const gx::Vec4 d = gx::apply({s10(w1, 0) / 512, s10(w1, 10) / 512, s10(w1, 20) / 512, 0}, vec);
        lights[w1 >> 30].direction = {d[0], d[1], d[2]};
        break;
    }
    case 0x33: lights[w1 >> 30].color = rgb5(w1, 0); break;
    case 0x34:
        for (size_t i = 0; i < 32; ++i)
            for (size_t b = 0; b < 4; ++b) shininess[i * 4 + b] = uint8_t(p[i] >> (8 * b));
        break;
    case 0x40:
        prim_type = w1 & 3;
        // Leftover vertices of an unfinished polygon are dropped here, and the strip parity
        // restarts.
        vertices.clear();
        strip_count = 0;
        polygon_attr = pending_attr;
        break;
    case 0x50:
        frame.polys = std::move(polys);
        // A moved-from vector has an unspecified content, so it is cleared before new polygons are
        // added.
        polys.clear();
        frame.viewport = viewport;
        frame.swap_param = w1;
        ++swap_count;
        break;
    case 0x60: viewport = {w1 & 0xFF, (w1 >> 8) & 0xFF, (w1 >> 16) & 0xFF, w1 >> 24}; break;
    case 0x70: box_test(w1, p[1], p[2]); break;
    case 0x71: position_test(w1, p[1]); break;
    case 0x72: vector_test(w1); break;
    default: break;
    }
}

std::vector<std::pair<std::string, double>> Gx::state() const {
    std::vector<std::pair<std::string, double>> out;
    // Mode and sp, then 16 entries for each of 5 single and 64 stacked matrices: 2 + 69 x 16 =
    // 1106.
    out.reserve(1106);
    out.emplace_back("mode", double(mode));
    out.emplace_back("sp", double(sp));
    auto list = [&](const std::string& name, const Matrix& m, bool vector) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                out.emplace_back(vector && r == 3 ? fmt::format("{}.translation[{}]", name, c)
                                                  : fmt::format("{}[{}][{}]", name, r, c),
                                 m[r][c]);
    };
    list("proj", proj, false);
    list("proj_stack", proj_stack, false);
    list("pos", pos, false);
    list("vec", vec, true);
    list("tex", tex, false);
    for (int i = 0; i < 32; ++i) {
        list(fmt::format("pos_stack{}", i), pos_stack[i], false);
        list(fmt::format("vec_stack{}", i), vec_stack[i], true);
    }
    return out;
}

}  // namespace vl
