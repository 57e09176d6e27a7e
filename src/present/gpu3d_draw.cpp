// Drawing one geometry frame on the GPU: polygon set-up on the CPU, the uniform records, the texture
// memory, the vertex stream with its batches, the main pass and the resolve into a layer texture.

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "gfx/raster3d_inputs.hpp"
#include "machine/ram.hpp"
#include "present/gpu3d.hpp"

namespace vl::gpu3d {

namespace {

// The uniform records, laid out as the shaders' std140 blocks.
struct URecord {
    // std140 offsets: size at 0, wscale at 8, eps at 12, alpha_test at 16, flags at 20. A field
    // added here has to be matched in the shaders.
    std::array<float, 2> size{};
    float wscale = 0;
    float eps = 0;
    float alpha_test = 0;
    uint32_t flags = 0;
    // Padding that brings the scalars to 32 bytes. std140 starts an array of vec4 on a 16-byte
    // boundary, while std::array<float, 4> is only aligned to 4, so without these two words toon
    // would sit at 24.
    uint32_t p0 = 0, p1 = 0;
    std::array<std::array<float, 4>, 32> toon{};
};
// 32 bytes of scalars plus 32 colours of 16 bytes are 544, which is 0x220.
static_assert(sizeof(URecord) == 0x220);

// Four words fill the first 16 bytes, so edge_color is aligned for std140 without further padding:
// 16 + 8 x 16 = 144 = 0x90.
struct RRecord {
    uint32_t k = 0;
    uint32_t radius = 0;
    uint32_t edges = 0;
    uint32_t p = 0;
    std::array<std::array<float, 4>, 8> edge_color{};
};
static_assert(sizeof(RRecord) == 0x90);

// Five bits per channel, red lowest; bit 15 is ignored and alpha is 1. For example 0x7C1F becomes
// {1, 0, 1, 1}.
std::array<float, 4> unit_rgb(uint16_t c) {
    return {float(c & 31) / 31.0f, float((c >> 5) & 31) / 31.0f, float((c >> 10) & 31) / 31.0f, 1.0f};
}

// The span points into v and copies nothing, so v has to outlive its use. It suits plain records
// without pointers, whose bytes are uploaded as they lie in memory.
template <class T>
std::span<const uint8_t> bytes_of(const T& v) {
    return {reinterpret_cast<const uint8_t*>(&v), sizeof(T)};
}

// Puts the common prefix before a device error. Apply it once per error: draw passes on what
// draw_layer returns as it is, because that already carries the prefix.
Error lost(const Error& e) { return Error{fmt::format("3D on the GPU failed: {}", e.message)}; }

}  // namespace

// The factor takes the largest depth to 0.999, just below the 1.0 the main pass clears depth to,
// and eps is a thousandth of that. With w-buffering and a largest depth of 2 the result is
// {0.4995, 0.0004995}; without it the depths are taken as they are, with m = 1.
DepthScale depth_scale(const raster3d::PreparedFrame& prepared, bool w_buffering) {
    float m = 1.0f;
    if (w_buffering) {
        // The floor keeps the divisions below finite when the frame has no vertices or no depth
        // above zero.
        m = 1e-6f;
        for (const auto& v : prepared.vertices)
            if (v.depth > m) m = v.depth;  // a NaN depth fails the comparison and is skipped
    }
    return {0.999f / m, 0.000999f / m};
}

// Turns the polygons into a plain triangle list in frame order and cuts it into ranges that one
// set of pipelines can draw. The order has to stay, since blending and equal-depth tests depend on
// what was drawn before.
void build_stream(const raster3d::PreparedFrame& prepared, bool blending, const EntryMap& entries,
                  std::vector<VIn>& stream, std::vector<Batch>& batches) {
    stream.clear();
    batches.clear();
    for (const auto& p : prepared.polys) {
        const auto v = prepared.vertices_of(p);
        if (v.size() < 3) continue;
        const Poly& poly = *p.poly;
        const uint32_t attr = poly.polygon_attr;
        // 0 means no enhanced texture. It stays so when the map is empty or has no pair for this
        // polygon.
        uint32_t entry = 0;
        if (!entries.empty())
            if (auto it = entries.find(pair_key(poly.teximage_param, poly.pltt_base)); it != entries.end())
                entry = it->second;
        const uint32_t first = uint32_t(stream.size());
        // The polygon's words are repeated on each corner, so polygons with different textures and
        // attributes can share one draw.
        auto corner = [&](const raster3d::ScreenVertex& s, bool one_colour) {
            stream.push_back(VIn{{s.x, s.y, s.depth, s.w}, {s.r, s.g, s.b}, {s.s, s.t},
                                 {attr, poly.teximage_param, poly.pltt_base, entry}, uint32_t(one_colour)});
        };
        // A fan around corner 0: a quad gives (0, 1, 2) and (0, 2, 3). A polygon of n corners adds
        // 3(n - 2) vertices.
        for (size_t i = 1; i + 1 < v.size(); ++i) {
            // As on the CPU, a triangle of one colour is not interpolated.
            const bool one_colour = raster3d::same_colour(v[0], v[i], v[i + 1]);
            corner(v[0], one_colour);
            corner(v[i], one_colour);
            corner(v[i + 1], one_colour);
        }
        const uint32_t end = uint32_t(stream.size());
        const uint32_t format = (poly.teximage_param >> 26) & 7;
        const uint32_t alpha = (attr >> 16) & 31;
        // Formats 1 and 6 count as translucent whatever the polygon's alpha. For the other
        // formats, alpha 0 and 31 both take the opaque path.
        const bool translucent = blending && (format == 1 || format == 6 || (alpha != 0 && alpha != 31));
        const bool depth_equal = attr & (1u << 14);
        // Neighbouring opaque polygons with the same depth test grow one batch: a quad at 0..6 and
        // a triangle at 6..9 become 0..9. depth_write is not compared because draw_layer reads it
        // for translucent batches only. A translucent polygon keeps its own batch, as its three
        // draws have to be done before the next polygon starts.
        if (!batches.empty() && !translucent && !batches.back().translucent &&
            batches.back().depth_equal == depth_equal && batches.back().end == first) {
            batches.back().end = end;
            continue;
        }
        batches.push_back(Batch{first, end, translucent, depth_equal, bool(attr & (1u << 11))});
    }
}

// Leaves the picture in targets_->layers[layer] and returns once the work is submitted, without
// waiting for the GPU. The prepared frame, stream and batches are members, so their storage is
// reused from frame to frame.
Result<void> Gpu3d::draw_layer(const Ram& ram, const Frame& frame, uint64_t a, uint64_t k,
                               const RenderOptions& options, uint32_t layer) {
    if (a == 0 || k == 0 || k > 2 || layer > 1)
        broken_invariant(fmt::format("GPU 3D layer {} at scale {} with supersampling {}", layer, a, k));
    if (device_.lost()) return fail("3D on the GPU failed earlier: the device is lost");
    // Geometry is drawn at both scales combined: a = 3 with k = 2 gives 6, so 1536 x 1152 pixels,
    // resolved later to 768 x 576.
    const uint32_t ak = uint32_t(a * k);

    // 1-2. Set-up and depth scale.
    raster3d::prepare_into(frame, float(ak), prepared_);
    const DepthScale ds = depth_scale(prepared_, frame.swap_param & 2);
    const raster3d::Regs3d regs = raster3d::read_regs(ram);

    // 3-4. Uniform records.
    URecord u;
    u.size = {float(256 * ak), float(192 * ak)};
    u.wscale = ds.wscale;
    u.eps = ds.eps;
    // -1 marks the test as off. It lies below the 0..1 range of the reference, so a reference of 0
    // with the test on remains distinct from it.
    u.alpha_test = (regs.control & 4) ? float(regs.alpha_ref & 31) / 31.0f : -1.0f;
    // Control bit 3 goes to bit 0, control bit 1 to bit 1, then filtering and smooth_toon to bits
    // 2 and 3. A control of 0x0A with both options off gives 3.
    u.flags = ((regs.control >> 3) & 1) | ((regs.control >> 1) & 1) << 1 | uint32_t(options.filtering) << 2 |
              uint32_t(options.smooth_toon) << 3;
    for (size_t i = 0; i < 32; ++i) u.toon[i] = unit_rgb(regs.toon[i]);
    if (auto w = queue_.write_buffer(u_, 0, bytes_of(u)); !w) return std::unexpected(lost(w.error()));
    RRecord r;
    r.k = uint32_t(k);
    // The outline is given in output pixels, so it grows with the supersampling: outline 3 at k =
    // 2 is 6 samples. An outline of 0 counts as 1.
    r.radius = uint32_t(k * std::max<uint64_t>(options.outline, 1));
    r.edges = (regs.control >> 5) & 1;
    for (size_t i = 0; i < 8; ++i) r.edge_color[i] = unit_rgb(regs.edge[i]);
    if (auto w = queue_.write_buffer(r_, 0, bytes_of(r)); !w) return std::unexpected(lost(w.error()));

    // 5. Texture memory, as the CPU texel reader sees it.
    raster3d::fill_texel_memory(*mem_, ram.vram);
    if (auto w = queue_.write_buffer(tex_, 0, mem_->image); !w) return std::unexpected(lost(w.error()));
    if (auto w = queue_.write_buffer(pal_, 0, mem_->palette); !w) return std::unexpected(lost(w.error()));

    // 6. Enhanced textures.
    EntryMap entries;
    if (options.enhanced) {
        // Needs the frame from step 1 and the texel memory filled in step 5, and has to run before
        // build_stream, which writes the entries into the vertices.
        auto updated = tex_cache_.update(queue_, prepared_, ram, *mem_);
        if (!updated) return std::unexpected(lost(updated.error()));
        // Swapped out, not move-assigned: GCC 12 takes the inlined move out of the Result for a free of a
        // stack object (-Wfree-nonheap-object).
        entries.swap(*updated);
    }

    // 7. Vertex stream, into a buffer that only grows.
    build_stream(prepared_, regs.control & 8, entries, stream_, batches_);
    const uint64_t stream_bytes = stream_.size() * sizeof(VIn);
    if (stream_bytes > 0) {
        // Half as much again is reserved, at least 4096 bytes, so a slowly growing scene does not
        // make a new buffer each frame: 10000 bytes needed reserve 15000.
        if (!vertices_.valid() || vertices_.size() < stream_bytes) {
            auto vb = device_.create_buffer(std::max<uint64_t>(stream_bytes * 3 / 2, 4096),
                                            gpu::buffer_usage::vertex | gpu::buffer_usage::copy_dst, "gpu3d vertices");
            if (!vb) return std::unexpected(lost(vb.error()));
            vertices_ = *vb;
        }
        if (auto w = queue_.write_buffer(vertices_, 0,
                                         {reinterpret_cast<const uint8_t*>(stream_.data()), size_t(stream_bytes)});
            !w)
            return std::unexpected(lost(w.error()));
    }

    // 8. Targets for this size.
    if (!targets_ || targets_->width != 256 * a || targets_->height != 192 * a || targets_->k != k) {
        // The old set is let go before the new one is made, so the two need not be held together.
        targets_.reset();
        if (auto made = make_targets(uint32_t(a), uint32_t(k)); !made) return std::unexpected(lost(made.error()));
    }
    const Targets& t = *targets_;

    // 9. Main pass.
    gpu::CommandEncoder enc = device_.create_command_encoder();
    // The clear word holds the colour in bits 0-14, alpha in 16-20 and the polygon id in 24-29.
    // The id is divided by 255, not 63, so that an 8-bit normalised channel holds the number
    // itself.
    const uint32_t clear = regs.clear;
    const uint32_t clear_alpha = (clear >> 16) & 31;
    gpu::RenderPassDesc main;
    main.colors = {{t.color.view(), gpu::LoadOp::Clear,
                    {double(clear & 31) / 31, double((clear >> 5) & 31) / 31, double((clear >> 10) & 31) / 31,
                     double(clear_alpha) / 31}},
                   {t.ids.view(), gpu::LoadOp::Clear, {double((clear >> 24) & 63) / 255, 0, 0, 0}}};
    // The stencil starts at 1 when the background has any alpha, so it counts as already drawn and
    // translucent pixels blend with it. With alpha 0 it starts at 0.
    main.depth_stencil = gpu::DepthStencilAttachment{t.depth.view(), gpu::LoadOp::Clear, 1.0f, gpu::LoadOp::Clear,
                                                     clear_alpha > 0 ? 1u : 0u};
    gpu::RenderPass pass = enc.begin_render_pass(main);
    // An empty frame still runs the pass for its clears, and the resolve then works on the
    // background alone.
    if (stream_bytes > 0) {
        pass.set_pipeline(opaque_[0]);  // the group binds against a pipeline's layout; all eight share it
        pass.set_bind_group(0, bind_);
        pass.set_vertex_buffer(0, vertices_);
        pass.set_stencil_reference(0);
        for (const Batch& b : batches_) {
            const size_t de = b.depth_equal, dw = b.depth_write;
            const uint32_t n = b.end - b.first;
            if (!b.translucent) {
                pass.set_pipeline(opaque_[de]);
                // The last argument, the first instance, tells the shader which pixels to keep: 0
                // for the whole polygon, 1 for those below alpha 1, 2 for those of alpha 1.
                pass.draw(n, 1, b.first, 0);
                continue;
            }
            // Pixels below alpha 1 blend where something is drawn, pixels of alpha 1 draw as opaque, and
            // what is left of the first part lands unblended where nothing was drawn yet.
            pass.set_pipeline(blend_[dw][de]);
            pass.draw(n, 1, b.first, 1);
            pass.set_pipeline(opaque_[de]);
            pass.draw(n, 1, b.first, 2);
            // This comes last: the pixels it fills count as drawn, and an earlier turn would let
            // the blend draw lay the same polygon over itself.
            pass.set_pipeline(fresh_[de]);
            pass.draw(n, 1, b.first, 1);
        }
    }
    pass.end();

    // 10. Resolve into the layer.
    gpu::RenderPassDesc rd;
    rd.colors = {{t.layers[layer].view(), gpu::LoadOp::Clear, {0, 0, 0, 0}}};
    gpu::RenderPass resolve = enc.begin_render_pass(rd);
    resolve.set_pipeline(resolve_);
    resolve.set_bind_group(0, t.bind);
    // Three vertices without a vertex buffer: one triangle that covers the target.
    resolve.draw(3);
    resolve.end();
    if (auto s = queue_.submit(enc.finish()); !s) return std::unexpected(lost(s.error()));
    return {};
}

// Draws into layer 1 and brings it back to the CPU through the readback buffer.
Result<DrawnLayer> Gpu3d::draw(const Ram& ram, const Frame& frame, uint64_t a, uint64_t k,
                               const RenderOptions& options) {
    if (auto d = draw_layer(ram, frame, a, k, options, 1); !d) return std::unexpected(d.error());
    // Taken only after draw_layer has succeeded, since that call may replace the targets.
    const Targets& t = *targets_;
    gpu::CommandEncoder enc = device_.create_command_encoder();
    enc.copy_texture_to_buffer(t.layers[1], t.readback, 0, t.width * 4);
    if (auto s = queue_.submit(enc.finish()); !s) return std::unexpected(lost(s.error()));
    const size_t n = size_t(t.width) * t.height;
    std::vector<uint32_t> words(n);
    if (auto rd = device_.read_buffer(t.readback, 0, {reinterpret_cast<uint8_t*>(words.data()), n * 4}); !rd)
        return std::unexpected(lost(rd.error()));
    DrawnLayer out;
    out.words.resize(n);
    // The low half of a word is the colour. Bits 16-23 are the coverage, handed out only with
    // supersampling; at k = 1 it stays empty.
    for (size_t i = 0; i < n; ++i) out.words[i] = uint16_t(words[i]);
    if (k > 1) {
        out.coverage.emplace(n);
        for (size_t i = 0; i < n; ++i) (*out.coverage)[i] = uint8_t(words[i] >> 16);
    }
    return out;
}

}  // namespace vl::gpu3d
