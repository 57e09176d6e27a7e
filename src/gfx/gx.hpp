#pragma once
// The 3D geometry engine: the command stream the game writes to the geometry registers, the four
// matrices with their stacks, material and lights, vertex assembly and the buffer swap that hands a
// finished polygon list to the renderers. All geometry runs in f64; fixed-point precision is not kept.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vl {

namespace gx {

// 4 x 4, row by row; vectors are rows multiplied from the left (v' = v x M).
using Matrix = std::array<std::array<double, 4>, 4>;
using Vec4 = std::array<double, 4>;
using Rgb = std::array<double, 3>;

constexpr Matrix identity() {
    Matrix m{};
    for (int i = 0; i < 4; ++i) m[i][i] = 1.0;
    return m;
}

// a x b.
Matrix mul(const Matrix& a, const Matrix& b);
// v x m.
Vec4 apply(const Vec4& v, const Matrix& m);

// Parameter words taken by a command id (low 8 bits); 0 for ids the engine does not know.
uint64_t param_count(uint32_t cmd);

// Polygons kept between two swaps. The console stops at 2048; a game that never swaps must not
// grow memory without bound, so later polygons are dropped once this many are pending.
constexpr size_t max_pending_polys = 16 * 2048;

}  // namespace gx

// One transformed vertex: clip-space position, texture coordinates in texels, colour 0..31.
struct Vertex {
    double x = 0, y = 0, z = 0, w = 0;
    double s = 0, t = 0;
    double r = 0, g = 0, b = 0;
    bool operator==(const Vertex&) const = default;
};

// One assembled polygon: 3 or 4 vertices in drawing order.
struct Poly {
    std::array<Vertex, 4> corner{};
    uint32_t count = 0;
    uint32_t polygon_attr = 0;
    uint32_t teximage_param = 0;
    uint32_t pltt_base = 0;

    std::span<const Vertex> vertices() const { return {corner.data(), count}; }
    bool operator==(const Poly&) const = default;
};

// What one buffer swap hands over.
struct Frame {
    std::vector<Poly> polys;
    std::array<uint32_t, 4> viewport{0, 0, 0, 0};  // x1, y1, x2, y2
    uint32_t swap_param = 0;  // bit 0: keep translucent order; bit 1: depth from w
};

struct Light {
    gx::Rgb direction{0, 0, 0};
    gx::Rgb color{0, 0, 0};
};

// The whole engine state. Fields are public: the IO registers, the snapshots and the native check
// read them directly.
class Gx {
public:
    Gx();

    // A 32-bit write to the command FIFO registers.
    void fifo(uint32_t word);
    // A 32-bit write to a command port; only the low 8 bits of `cmd` count.
    void port(uint32_t cmd, uint32_t word);
    // Runs queued FIFO commands while the oldest has all its parameters.
    void run_ready();
    // Runs one command with exactly its parameter words.
    void exec(uint8_t cmd, std::span<const uint32_t> params);
    // Multiplies the current matrix (or matrices, in mode 2) by m from the left.
    void mult(const gx::Matrix& m);
    // The vertex step shared by the vertex commands.
    void vertex(double x, double y, double z);

    // The named listing of mode, stack pointer and every matrix (1106 entries).
    std::vector<std::pair<std::string, double>> state() const;

    std::vector<uint8_t> cmd;
    std::vector<uint32_t> params;
    bool port_open = false;

    uint32_t mode = 0;
    gx::Matrix proj = gx::identity();
    gx::Matrix proj_stack = gx::identity();
    gx::Matrix pos = gx::identity();
    gx::Matrix vec = gx::identity();
    std::array<gx::Matrix, 32> pos_stack;
    std::array<gx::Matrix, 32> vec_stack;
    uint64_t sp = 0;
    bool overflow = false;
    gx::Matrix tex = gx::identity();
    gx::Matrix tex_stack = gx::identity();

    gx::Rgb color{31, 31, 31};
    std::array<double, 2> texcoord{0, 0};
    uint32_t raw_texcoord = 0;
    gx::Rgb last_vertex{0, 0, 0};
    uint32_t prim_type = 0;
    std::vector<Vertex> vertices;
    uint64_t strip_count = 0;
    uint32_t polygon_attr = 0;
    uint32_t pending_attr = 0;
    uint32_t teximage_param = 0;
    uint32_t pltt_base = 0;

    gx::Rgb diffuse{0, 0, 0};
    gx::Rgb ambient{0, 0, 0};
    gx::Rgb specular{0, 0, 0};
    gx::Rgb emission{0, 0, 0};
    bool shininess_on = false;
    std::array<Light, 4> lights{};
    std::array<uint8_t, 128> shininess{};

    std::vector<Poly> polys;
    Frame frame;
    uint64_t swap_count = 0;
    std::array<uint32_t, 4> viewport{0, 0, 255, 191};
    std::array<int32_t, 4> pos_result{0, 0, 0, 0};
    std::array<int16_t, 3> vec_result{0, 0, 0};
    bool box_result = true;

private:
    gx::Matrix& current();
    void push();
    void pop(uint32_t word);
    void store(uint32_t word);
    void restore(uint32_t word);
    void load(const gx::Matrix& m);

    // Vertex, lighting and test commands.
    void set_texcoord(uint32_t word);
    void normal(uint32_t word);
    void box_test(uint32_t w1, uint32_t w2, uint32_t w3);
    void position_test(uint32_t w1, uint32_t w2);
    void vector_test(uint32_t word);
    uint32_t texcoord_mode() const { return teximage_param >> 30; }
};

}  // namespace vl
