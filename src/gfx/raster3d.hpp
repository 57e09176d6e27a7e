#pragma once
// The software rasteriser: draws a swapped frame into a floating-point target at any multiple of
// 256 x 192 and turns the target into the 3D layer the 2D engines composite.

#include <array>
#include <cstdint>
#include <vector>

#include "gfx/gx.hpp"
#include "gfx/poly_setup.hpp"
#include "gfx/texel.hpp"

namespace vl {
class Ram;
}

namespace vl::raster3d {

// The presenter's rendering options as the rasteriser reads them.
struct RenderOptions {
    uint64_t outline = 1;  // edge-marking radius in pixels; 0 counts as 1
    bool filtering = false;
    bool smooth_toon = false;
    bool enhanced = false;  // not read here
};

// The 3D registers read at every draw.
struct Regs3d {
    uint32_t control = 0;    // 0x04000060
    uint8_t alpha_ref = 0;   // 0x04000340
    uint32_t clear = 0;      // 0x04000350
    std::array<uint16_t, 8> edge{};   // 0x04000330
    std::array<uint16_t, 32> toon{};  // 0x04000380
};

// Everything a draw reads besides the frame: the registers and the texel memory.
struct DrawInputs {
    Regs3d regs;
    TexelMemory tex;
};

// A layer with one coverage byte (0..16) per word, from a supersampled target.
struct LayerAa {
    std::vector<uint16_t> words;
    std::vector<uint8_t> coverage;
};

// What a draw works out once for each prepared polygon, before any band reads it.
struct PolyPlan {
    Texture tx;
    uint32_t mode = 0;
    uint32_t tex_mode = 0;  // how its triangles read the texture
    float pa = 0;
    uint8_t id = 0;
    bool depth_equal = false;
    bool translucent_depth = false;
    bool skip = false;        // draws nothing
    int64_t row_first = 0;    // the rows of the whole picture its triangles may visit
    int64_t row_last = 0;
};

// One render target, or one horizontal band of one.
class Target {
public:
    static Target band(uint64_t width, uint64_t first_row, uint64_t height, RenderOptions options);

    // Renders the frame (in parallel bands when wider than 256 pixels), then edge marking.
    void draw(const DrawInputs& in, const Frame& frame);
    // The same with the registers and texture memory of `ram`.
    void draw(const Ram& ram, const Frame& frame);
    // Clears the target and rasterises the frame into it.
    void draw_polys(const DrawInputs& in, const Frame& frame);

    // The 256 x 192 layer: 0 where nothing is drawn, else 0x8000 | BGR555. The target must be
    // 256 s x 192 s pixels.
    std::vector<uint16_t> layer() const;
    // The (width / k) x (height / k) layer of k x k averages with their coverage; k must not be 0.
    LayerAa layer_aa(uint64_t k) const;

    std::vector<float> colour;      // r, g, b, alpha per pixel, row by row
    std::vector<float> depth;       // smaller is nearer
    std::vector<uint8_t> opaque_id;
    RenderOptions options;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t first_row = 0;

private:
    // Clears rows [begin, end) of this target (relative rows) and draws the prepared polygons there.
    void rasterise_rows(const DrawInputs& in, const PreparedFrame& prepared, uint64_t begin, uint64_t end);
    // Fills plans_ for the prepared polygons, with `spread` in parallel on the caller's pool.
    void plan_polys(const PreparedFrame& prepared, bool spread);
    // Fills plans_[begin, end).
    void plan_range(const PreparedFrame& prepared, size_t begin, size_t end);
    // Marks rows [row_begin, row_end) (relative rows).
    void edge_marking(const Regs3d& regs, uint64_t row_begin, uint64_t row_end);

    PreparedFrame prepared_;  // reused from draw to draw
    std::vector<PolyPlan> plans_;  // one per prepared polygon, reused likewise
};

}  // namespace vl::raster3d
