// The GPU 3D renderer's set-up: device, buffers, the atlas, bind groups, the eight polygon pipelines and
// the resolve pipeline, and the render targets of one output size.

#include "present/gpu3d.hpp"

#include <fmt/format.h>

#include "common/diagnostic.hpp"

namespace vl::gpu3d {

namespace {

// These arrays hold whole shader modules as 32-bit words, which `open` hands to
// create_shader_module as they are. The include supplies only the list of numbers, so the braces
// around it must stay.
constexpr uint32_t gpu3d_vert[] = {
#include "gpu3d.vert.inc"
};
constexpr uint32_t gpu3d_frag[] = {
#include "gpu3d.frag.inc"
};
// The fragment stage of the pipelines whose depth test also accepts equal depth; `open` picks it
// wherever `eq` is set.
constexpr uint32_t gpu3d_eq_frag[] = {
#include "gpu3d_eq.frag.inc"
};
constexpr uint32_t resolve_vert[] = {
#include "resolve.vert.inc"
};
constexpr uint32_t resolve_frag[] = {
#include "resolve.frag.inc"
};

constexpr uint64_t u_size = 0x220;
constexpr uint64_t r_size = 0x90;
constexpr uint64_t tex_size = 0x80000;
constexpr uint64_t pal_size = 0x20000;
// TexCache::update writes entry i at byte i * 16, so this buffer has room for 4096 entries. The
// atlas stops at 4095, so the last index is 4094 and its record ends at byte 65520, inside the
// buffer. Raising atlas::max_entries beyond 4096 needs a larger buffer here.
constexpr uint64_t ent_size = 0x10000;

// Puts the failing step before the device's own message, as in "gpu3d atlas: ...".
Error with_context(const char* what, const Error& e) { return Error{fmt::format("gpu3d {}: {}", what, e.message)}; }

}  // namespace

// Returns null on every failure, so a caller has one case to handle. A missing instance, adapter
// or device gives null silently; a failure in the later set-up is also reported through
// diagnostic::line.
std::unique_ptr<Gpu3d> Gpu3d::open(const gpu::InstanceOptions& options) {
    using namespace gpu;
    auto instance = Instance::create(options);
    if (!instance) return nullptr;
    auto adapter = instance->request_adapter();
    if (!adapter) return nullptr;
    auto device = adapter->request_device("gpu3d");
    if (!device) return nullptr;

    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<Gpu3d> g(new Gpu3d());
    g->name_ = adapter->name();
    // The instance is kept in the renderer because validation_messages reads from it later.
    g->instance_ = std::move(instance);
    g->device_ = *device;
    g->queue_ = g->device_.queue();
    Device& d = g->device_;

    // Everything below is fixed for the renderer's life; a failure here means the device cannot serve.
    auto made = [&]() -> Result<void> {
        // Creates one buffer and names its label in the error, so a failed allocation can be told
        // from the others.
        auto buffer = [&](uint64_t size, uint32_t usage, const char* label) -> Result<Buffer> {
            auto b = d.create_buffer(size, usage, label);
            if (!b) return std::unexpected(with_context(label, b.error()));
            return b;
        };
        auto u = buffer(u_size, buffer_usage::uniform | buffer_usage::copy_dst, "u");
        auto r = buffer(r_size, buffer_usage::uniform | buffer_usage::copy_dst, "r");
        auto tex = buffer(tex_size, buffer_usage::storage | buffer_usage::copy_dst, "tex");
        auto pal = buffer(pal_size, buffer_usage::storage | buffer_usage::copy_dst, "pal");
        auto ent = buffer(ent_size, buffer_usage::storage | buffer_usage::copy_dst, "ent");
        // All five results must be checked before the first one is dereferenced below.
        if (!u) return std::unexpected(u.error());
        if (!r) return std::unexpected(r.error());
        if (!tex) return std::unexpected(tex.error());
        if (!pal) return std::unexpected(pal.error());
        if (!ent) return std::unexpected(ent.error());
        g->u_ = *u;
        g->r_ = *r;
        g->tex_ = *tex;
        g->pal_ = *pal;

        // The binding numbers must agree with `bound` below and with the shaders. Only the uniform
        // buffer at 0 is visible to the vertex stage; textures, palettes and atlas entries are
        // read per fragment.
        const std::array<BindingLayout, 5> entries = {{
            {0, stage::vertex | stage::fragment, BindingKind::UniformBuffer},
            {1, stage::fragment, BindingKind::ReadOnlyStorageBuffer},
            {2, stage::fragment, BindingKind::ReadOnlyStorageBuffer},
            {3, stage::fragment, BindingKind::SampledTexture},
            {4, stage::fragment, BindingKind::ReadOnlyStorageBuffer},
        }};
        auto layout = d.create_bind_group_layout(entries);
        if (!layout) return std::unexpected(with_context("bind group layout", layout.error()));
        auto atlas_tex = d.create_texture({atlas::size, atlas::size, TextureFormat::Rgba8Unorm,
                                           texture_usage::copy_dst | texture_usage::texture_binding, "texture atlas"});
        if (!atlas_tex) return std::unexpected(with_context("atlas", atlas_tex.error()));
        // The cache writes to the same atlas texture and entry buffer that the bind group below
        // binds, which is how new enhanced textures reach the fragment shader. The group is made
        // once, so the cache must go on using these two objects; its reset clears only its own
        // tables.
        g->tex_cache_ = TexCache(*atlas_tex, *ent);
        BindGroupEntry atlas_entry;
        atlas_entry.binding = 3;
        atlas_entry.view = atlas_tex->view();
        const std::array<BindGroupEntry, 5> bound = {{{0, *u}, {1, *tex}, {2, *pal}, atlas_entry, {4, *ent}}};
        auto bind = d.create_bind_group(*layout, bound);
        if (!bind) return std::unexpected(with_context("bind group", bind.error()));
        g->bind_ = *bind;

        auto vs = d.create_shader_module(gpu3d_vert, "gpu3d vs");
        auto fs = d.create_shader_module(gpu3d_frag, "gpu3d fs");
        auto fs_eq = d.create_shader_module(gpu3d_eq_frag, "gpu3d fs_eq");
        auto pl = d.create_pipeline_layout(std::span(&*layout, 1));
        // One failed module or layout fails the set-up as a whole; the message does not say which
        // one it was.
        if (!vs || !fs || !fs_eq || !pl) return std::unexpected(Error{"gpu3d: shader modules"});

        // The offsets follow VIn field by field: 16 bytes of position, 12 of colour (28), 8 of
        // texture coordinates (36), 16 of polygon words (52) and the last word, 56 in all. A
        // change to VIn must be repeated here and in the vertex shader's inputs.
        const std::vector<VertexBufferLayout> vertex_buffers = {
            {sizeof(VIn), false,
             {{VertexFormat::Float32x4, 0, 0}, {VertexFormat::Float32x3, 16, 1}, {VertexFormat::Float32x2, 28, 2},
              {VertexFormat::Uint32x4, 36, 3}, {VertexFormat::Uint32, 52, 4}}}};
        // The source alpha decides how much of the id is written: 1 replaces the old id and 0
        // leaves it. The target's own alpha is kept, since the source counts zero times and the
        // destination once. Every polygon pipeline uses this state, the opaque ones too.
        const BlendState ids_blend{{BlendOperation::Add, BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha},
                                   {BlendOperation::Add, BlendFactor::Zero, BlendFactor::One}};
        // Colours mix by source alpha, while the stored alpha is the larger of the two: a fragment
        // of alpha 0.25 over an opaque pixel leaves 1, and over 0.5 it leaves 0.5. A translucent
        // polygon thus never lowers the alpha already there.
        const BlendState colour_blend{{BlendOperation::Add, BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha},
                                      {BlendOperation::Max, BlendFactor::One, BlendFactor::One}};
        // Builds one polygon pipeline. `eq` changes two things together, the fragment shader and
        // the depth comparison, and `pass` is what happens to the stencil value where both the
        // stencil and the depth test succeed.
        auto pipeline = [&](bool eq, bool depth_write, CompareFunction stencil, StencilOperation pass,
                            bool blended) -> Result<RenderPipeline> {
            RenderPipelineDesc desc;
            desc.label = "gpu3d";
            desc.layout = *pl;
            desc.vertex_module = *vs;
            desc.buffers = vertex_buffers;
            desc.fragment_module = eq ? *fs_eq : *fs;
            ColorTargetState colour{TextureFormat::Rgba16Float};
            // Without a blend state the fragment's colour and alpha simply replace what the target
            // held.
            if (blended) colour.blend = colour_blend;
            desc.targets = {colour, ColorTargetState{TextureFormat::Rgba8Unorm, ids_blend}};
            DepthStencilState ds;
            ds.depth_write = depth_write;
            ds.depth_compare = eq ? CompareFunction::LessEqual : CompareFunction::Less;
            // Front and back faces share one stencil rule because nothing is culled. A fragment
            // that fails either test leaves the stencil value alone.
            ds.stencil_front = ds.stencil_back = {stencil, StencilOperation::Keep, StencilOperation::Keep, pass};
            desc.depth_stencil = ds;
            desc.cull = CullMode::None;
            desc.front_ccw = true;
            auto p = d.create_render_pipeline(desc);
            if (!p) return std::unexpected(with_context("pipeline", p.error()));
            return p;
        };
        for (int eq = 0; eq < 2; ++eq) {
            // Opaque drawing ignores the stencil value but counts up on each fragment that passes
            // the depth test, stopping at 255.
            auto o = pipeline(eq, true, CompareFunction::Always, StencilOperation::IncrementClamp, false);
            // This variant draws only where the stencil value equals the reference. Passing raises
            // the value, so below 255 a second fragment at the same pixel fails while the
            // reference stays the same.
            auto f = pipeline(eq, true, CompareFunction::Equal, StencilOperation::IncrementClamp, false);
            if (!o) return std::unexpected(o.error());
            if (!f) return std::unexpected(f.error());
            g->opaque_[size_t(eq)] = *o;
            g->fresh_[size_t(eq)] = *f;
        }
        for (int dw = 0; dw < 2; ++dw)
            for (int eq = 0; eq < 2; ++eq) {
                // Translucent drawing passes where the stencil value differs from the reference
                // and leaves that value unchanged. The loops fill `blend_` by depth write first
                // and depth equal second; swapping the indices would pick the wrong depth
                // behaviour.
                auto b = pipeline(eq, dw, CompareFunction::NotEqual, StencilOperation::Keep, true);
                if (!b) return std::unexpected(b.error());
                g->blend_[size_t(dw)][size_t(eq)] = *b;
            }

        const std::array<BindingLayout, 4> resolve_entries = {{
            {0, stage::fragment, BindingKind::UniformBuffer},
            {1, stage::fragment, BindingKind::SampledTexture},
            {2, stage::fragment, BindingKind::SampledTexture},
            {3, stage::fragment, BindingKind::SampledTexture},
        }};
        auto rl = d.create_bind_group_layout(resolve_entries);
        if (!rl) return std::unexpected(with_context("resolve layout", rl.error()));
        // Kept because make_targets builds a new resolve group against this layout for each set of
        // targets.
        g->resolve_layout_ = *rl;
        auto rvs = d.create_shader_module(resolve_vert, "gpu3d resolve vs");
        auto rfs = d.create_shader_module(resolve_frag, "gpu3d resolve fs");
        auto rpl = d.create_pipeline_layout(std::span(&*rl, 1));
        if (!rvs || !rfs || !rpl) return std::unexpected(Error{"gpu3d: resolve shader modules"});
        RenderPipelineDesc rd;
        rd.label = "gpu3d resolve";
        rd.layout = *rpl;
        rd.vertex_module = *rvs;
        rd.fragment_module = *rfs;
        // The resolve pass writes integer words, so its target has no blend state; it uses no
        // vertex buffers and no depth test either.
        rd.targets = {ColorTargetState{TextureFormat::R32Uint}};
        auto resolve = d.create_render_pipeline(rd);
        if (!resolve) return std::unexpected(with_context("resolve pipeline", resolve.error()));
        g->resolve_ = *resolve;
        return {};
    }();
    // Leaving here destroys the partly built renderer together with whatever it had already
    // stored.
    if (!made) {
        diagnostic::line(fmt::format("3D on the GPU is not available: {}\n", made.error().message));
        return nullptr;
    }
    return g;
}

// Everything is built in locals and stored only at the end, so a failure half way leaves the
// previous targets in place. `open` must have succeeded first, since the resolve group needs `r_`
// and `resolve_layout_`.
Result<void> Gpu3d::make_targets(uint32_t a, uint32_t k) {
    using namespace gpu;
    // With a = 2 and k = 2 the layers are 512 x 384, while colour, ids and depth are 1024 x 768.
    const uint32_t w = 256 * a, h = 192 * a;
    const uint32_t attach = texture_usage::texture_binding | texture_usage::render_attachment;
    Targets t;
    auto colour = device_.create_texture({w * k, h * k, TextureFormat::Rgba16Float, attach, {}});
    auto ids = device_.create_texture({w * k, h * k, TextureFormat::Rgba8Unorm, attach, {}});
    auto depth = device_.create_texture({w * k, h * k, TextureFormat::Depth24PlusStencil8, attach, {}});
    if (!colour) return std::unexpected(with_context("colour target", colour.error()));
    if (!ids) return std::unexpected(with_context("id target", ids.error()));
    if (!depth) return std::unexpected(with_context("depth target", depth.error()));
    for (auto& layer : t.layers) {
        // Layers have the output size without k, because the resolve pass brings the supersampled
        // picture down. They also need copy_src to be copied into the read-back buffer.
        auto l = device_.create_texture({w, h, TextureFormat::R32Uint, attach | texture_usage::copy_src, {}});
        if (!l) return std::unexpected(with_context("layer", l.error()));
        layer = *l;
    }
    // Four bytes for each R32Uint pixel, 786432 for a = 2. The cast comes first so that the
    // product is computed in 64 bits.
    auto rb = device_.create_buffer(uint64_t(w) * h * 4, buffer_usage::map_read | buffer_usage::copy_dst);
    if (!rb) return std::unexpected(with_context("read-back buffer", rb.error()));
    BindGroupEntry e1, e2, e3;
    e1.binding = 1;
    e1.view = colour->view();
    e2.binding = 2;
    e2.view = ids->view();
    e3.binding = 3;
    // A sampled view of a combined depth-stencil texture has to select one aspect; the resolve
    // shader reads the depth.
    e3.view = depth->view(Aspect::DepthOnly);
    const std::array<BindGroupEntry, 4> entries = {{{0, r_}, e1, e2, e3}};
    auto bind = device_.create_bind_group(resolve_layout_, entries);
    if (!bind) return std::unexpected(with_context("resolve bind group", bind.error()));
    t.color = *colour;
    t.ids = *ids;
    t.depth = *depth;
    t.readback = *rb;
    t.bind = *bind;
    t.width = w;
    t.height = h;
    t.k = k;
    targets_ = std::move(t);
    // Counts only complete sets, as every failure has returned by now.
    ++targets_made_;
    return {};
}

std::vector<std::string> Gpu3d::validation_messages() const {
    return instance_ ? instance_->validation_messages() : std::vector<std::string>{};
}

}  // namespace vl::gpu3d
