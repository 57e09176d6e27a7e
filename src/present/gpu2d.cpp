// The GPU 2D compositor: its pipeline and buffers, and the renderer's operations that compose the screens,
// compose display captures into the pool, and take enhanced planes and replaced sprites into the pools.

#include "present/gpu2d.hpp"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "gfx/capture.hpp"
#include "present/gpu3d.hpp"

namespace vl::gpu2d {

namespace {

// The shader's words, pulled in at build time and handed to make_compositor; its entry point is
// "main". The binding numbers there and the word positions in uniform_record have to agree with
// it.
constexpr uint32_t gpu2d_comp[] = {
#include "gpu2d.comp.inc"
};

// Records and pictures go to the GPU as they lie in memory: the host is little-endian, as the shader reads.
static_assert(std::endian::native == std::endian::little);

// A view, not a copy: the words must stay alive until the upload call that takes the bytes has
// returned.
template <class T>
std::span<const uint8_t> bytes_of(std::span<const T> v) {
    return {reinterpret_cast<const uint8_t*>(v.data()), v.size_bytes()};
}

Error with_context(const char* what, const Error& e) { return Error{fmt::format("gpu2d {}: {}", what, e.message)}; }

}  // namespace

// The pool is one buffer bound as a whole, so it has to satisfy both the binding limit and the
// buffer size limit. The plane slots shrink when the large layout exceeds the smaller of the two.
uint32_t plane_slot_size(uint32_t s, const gpu::Limits& limits) {
    const uint64_t large_pool_bytes = pool_words(s, plane_pixels_large) * 4;
    const uint64_t limit = std::min(limits.max_storage_buffer_binding_size, limits.max_buffer_size);
    return large_pool_bytes > limit ? plane_pixels_small : plane_pixels_large;
}

// Capture slots come first, then eight plane slots of p pixels, one word per pixel. Every slot
// grows with s * s, so scale 2 takes four times the words of scale 1. The product is formed in 64
// bits because it is compared with device limits before anything is allocated.
uint64_t pool_words(uint32_t s, uint32_t p) {
    return (uint64_t(first_plane_slot) * capture_slot_pixels + 8 * uint64_t(p)) * s * s;
}

// The result counts words, so put_slot multiplies it by 4 to get bytes. At slot ==
// first_plane_slot both branches agree; the second plane slot starts p * s * s words further on.
// This layout and pool_words have to change together.
uint32_t slot_offset(uint32_t slot, uint32_t s, uint32_t p) {
    const uint64_t base = slot <= first_plane_slot ? uint64_t(slot) * capture_slot_pixels
                                                   : uint64_t(first_plane_slot) * capture_slot_pixels +
                                                         uint64_t(slot - first_plane_slot) * p;
    // Slots 13-15 lie past the pool and are never read; only their uniform words may wrap.
    return uint32_t(base * s * s);
}

// Word positions are fixed: the job in 0 to 4, the shown flag in 5, the engine's parameters from
// 6, the 3D flag in 12, the engine in 13, slot widths from 16 and slot offsets from 32. Whatever
// is not written stays zero, including the flag and parameters of a job without records.
Uniform uniform_record(const Job& job, uint32_t s, uint32_t p, bool use_l3, const SlotWidths& slot_cw) {
    Uniform u{};
    u[0] = s;
    u[1] = uint32_t(job.mode);
    u[2] = job.dst;
    u[3] = job.cw;
    u[4] = job.ch;
    if (job.records) {
        const ppu::Records& r = *job.records;
        u[5] = r.show == ppu::Show::Shown ? 1 : 0;
        for (size_t i = 0; i < r.params.size(); ++i) u[6 + i] = r.params[i];
    }
    u[12] = use_l3 ? 1 : 0;
    u[13] = job.engine;
    for (uint32_t i = 0; i < slot_count; ++i) u[16 + i] = slot_cw[i];
    for (uint32_t i = 0; i < 16; ++i) u[32 + i] = slot_offset(i, s, p);
    return u;
}

Result<Compositor> make_compositor(gpu::Device& d, uint32_t s, uint32_t p) {
    using namespace gpu;
    Compositor c;
    // encode fills the same seven bindings in the same order. Only the pool (2) and the output (4)
    // are writable by the shader; a change here needs the matching change there.
    const std::array<BindingLayout, 7> entries = {{
        {0, stage::compute, BindingKind::UniformBuffer},
        {1, stage::compute, BindingKind::ReadOnlyStorageBuffer},
        {2, stage::compute, BindingKind::StorageBuffer},
        {3, stage::compute, BindingKind::SampledTexture},
        {4, stage::compute, BindingKind::StorageBuffer},
        {5, stage::compute, BindingKind::ReadOnlyStorageBuffer},
        {6, stage::compute, BindingKind::ReadOnlyStorageBuffer},
    }};
    auto module = d.create_shader_module(gpu2d_comp, "gpu2d");
    if (!module) return std::unexpected(with_context("shader", module.error()));
    auto layout = d.create_bind_group_layout(entries);
    if (!layout) return std::unexpected(with_context("bind group layout", layout.error()));
    auto pl = d.create_pipeline_layout(std::span(&*layout, 1));
    if (!pl) return std::unexpected(with_context("pipeline layout", pl.error()));
    auto pipeline = d.create_compute_pipeline({"gpu2d", *pl, *module, "main"});
    if (!pipeline) return std::unexpected(with_context("pipeline", pipeline.error()));
    c.layout = *layout;
    c.pipeline = *pipeline;

    const uint64_t s2 = uint64_t(s) * s;
    // 0xC000 is 256 * 192, one four-byte word per pixel. At scale 4 that is 16 * 49152 * 4 =
    // 3145728 bytes for each screen, and screens_hi has to use the same formula for its copies.
    const uint64_t screen_bytes = s2 * 0xC000 * 4;
    auto buffer = [&](gpu::Buffer& into, uint64_t size, uint32_t usage, const char* label) -> Result<void> {
        auto b = d.create_buffer(size, usage, label);
        if (!b) return std::unexpected(with_context(label, b.error()));
        into = *b;
        return {};
    };
    const uint32_t storage_in = buffer_usage::storage | buffer_usage::copy_dst;
    // The shader's output is never mapped directly: screens_hi copies it into the read-back
    // buffers, which are the only ones with map_read.
    const uint32_t storage_out = buffer_usage::storage | buffer_usage::copy_src;
    const uint32_t readable = buffer_usage::map_read | buffer_usage::copy_dst;
    // The list is built in full before the loop starts, so all nine buffers are attempted even
    // when an early one fails; the first error in list order is then returned.
    for (auto r : {buffer(c.pool, pool_words(s, p) * 4, storage_in, "pool"),
                   buffer(c.rec[0], records_bytes, storage_in, "rec A"),
                   buffer(c.rec[1], records_bytes, storage_in, "rec B"),
                   buffer(c.out[0], screen_bytes, storage_out, "out A"),
                   buffer(c.out[1], screen_bytes, storage_out, "out B"),
                   buffer(c.spool, uint64_t(sprite_regions) * sprite_region_pixels * s2 * 4, storage_in, "spool"),
                   buffer(c.spw, sprite_regions * 4, storage_in, "spw"),
                   buffer(c.readback[0], screen_bytes, readable, "read-back A"),
                   buffer(c.readback[1], screen_bytes, readable, "read-back B")})
        if (!r) return std::unexpected(r.error());
    // Binding 3 has to be filled on every pass, so this 1 x 1 texture takes the place of the 3D
    // layer when there is none to use.
    auto placeholder = d.create_texture({1, 1, TextureFormat::R32Uint, texture_usage::texture_binding, "gpu2d no layer"});
    if (!placeholder) return std::unexpected(with_context("placeholder", placeholder.error()));
    c.placeholder = *placeholder;
    return c;
}

}  // namespace vl::gpu2d

namespace vl::gpu3d {

using gpu2d::Job;
using gpu2d::Mode;
using gpu2d::SlotWidths;

namespace {

// Adds the common prefix to any error from the GPU calls, whether or not the device itself is
// gone.
Error lost(const Error& e) { return Error{fmt::format("2D composition on the GPU failed: {}", e.message)}; }

}  // namespace

// Makes the compositor on first use and again whenever the scale changes; with an unchanged scale
// it returns at once. A rebuild discards all pool slots, captures and sprites, so callers have to
// put them again after a change of scale.
Result<void> Gpu3d::compositor(uint32_t s) {
    if (s == 0) broken_invariant("GPU 2D compositor at scale 0");
    if (compositor_ && compositor_scale_ == s) return {};
    // The old pools go first: the new ones may need their memory.
    compositor_.reset();
    // Cleared before the attempt, so a failure leaves no compositor and no scale, and the next
    // call tries afresh. The scale and plane slot size are set only once the new buffers exist.
    compositor_scale_ = 0;
    const uint32_t p = gpu2d::plane_slot_size(s, device_.limits());
    auto c = gpu2d::make_compositor(device_, s, p);
    if (!c) return std::unexpected(lost(c.error()));
    compositor_ = std::move(*c);
    compositor_scale_ = s;
    plane_pixels_ = p;
    return {};
}

// Records one pass and submits nothing. The caller must have run compositor() and later submit the
// encoder. Bad job values are programming errors and go to broken_invariant, while GPU failures
// come back as errors.
Result<void> Gpu3d::encode(gpu::CommandEncoder& encoder, const Job& job, const SlotWidths& slot_cw) {
    if (!compositor_) broken_invariant("GPU 2D compositor used before it was made");
    if (!job.records || job.engine > 1 || job.layer > 1 || job.dst >= gpu2d::slot_count)
        broken_invariant(fmt::format("GPU 2D job for engine {}, layer {}, slot {}", job.engine, job.layer, job.dst));
    const gpu2d::Compositor& c = *compositor_;
    const uint32_t s = compositor_scale_;
    const ppu::Records& r = *job.records;
    // A 3D-only capture takes nothing from the records, and a screen that is not shown is marked
    // so in the uniform, so in both cases the upload and its size check are skipped.
    if (r.show == ppu::Show::Shown && job.mode != Mode::Capture3d) {
        if (r.records.size() != ppu::screen_pixels)
            broken_invariant(fmt::format("GPU 2D records: {} of {}", r.records.size(), ppu::screen_pixels));
        const auto records = gpu2d::bytes_of(std::span<const ppu::Record>(r.records));
        // This write goes through the queue and not the encoder, so it is not ordered against
        // passes recorded earlier in the same encoder. Two jobs for one engine in one submission
        // would share this buffer; screens_hi avoids that by using engine 0 and engine 1.
        if (auto w = queue_.write_buffer(c.rec[job.engine], 0, records); !w) return std::unexpected(lost(w.error()));
    }

    // The 3D layer is used only if it was drawn at this very scale: at scale 3 the targets must be
    // 768 wide. Otherwise the placeholder is bound and uniform word 12 tells the shader to leave
    // the layer out.
    const bool use_l3 = job.use_l3 && targets_ && targets_->width == 256 * s;
    gpu::BindGroupEntry l3;
    l3.binding = 3;
    l3.view = use_l3 ? targets_->layers[job.layer].view() : c.placeholder.view();

    const gpu2d::Uniform u = gpu2d::uniform_record(job, s, plane_pixels_, use_l3, slot_cw);
    // A new buffer for each job, so that two passes recorded into one encoder each keep their own
    // parameters.
    auto ub = device_.create_buffer(sizeof u, gpu::buffer_usage::uniform | gpu::buffer_usage::copy_dst, "gpu2d c");
    if (!ub) return std::unexpected(lost(ub.error()));
    if (auto w = queue_.write_buffer(*ub, 0, gpu2d::bytes_of(std::span<const uint32_t>(u))); !w)
        return std::unexpected(lost(w.error()));

    const std::array<gpu::BindGroupEntry, 7> entries = {{{0, *ub},
                                                         {1, c.rec[job.engine]},
                                                         {2, c.pool},
                                                         l3,
                                                         {4, c.out[job.engine]},
                                                         {5, c.spool},
                                                         {6, c.spw}}};
    auto bind = device_.create_bind_group(c.layout, entries);
    if (!bind) return std::unexpected(lost(bind.error()));
    gpu::ComputePass pass = encoder.begin_compute_pass();
    pass.set_pipeline(c.pipeline);
    pass.set_bind_group(0, *bind);
    // The group counts come from a 256 x 192 screen in blocks of 8 x 8: 32 * 8 = 256 and 24 * 8 =
    // 192. Captures dispatch the same count, and their smaller size reaches the shader only
    // through the uniform.
    pass.dispatch(32 * s, 24 * s);
    pass.end();
    return {};
}

// Both screens go into one submission: two passes, then the copies, which must follow the passes
// that fill the output buffers. The reads come after the submit, so the returned bytes are the
// finished screens, engine 0 first. Only engine 0 can be given the 3D layer.
Result<ScreenPair> Gpu3d::screens_hi(uint32_t s, const ppu::Records& a, const ppu::Records& b, bool use_l3,
                                     uint32_t layer, const SlotWidths& slot_cw) {
    if (device_.lost()) return fail("2D composition on the GPU failed earlier: the device is lost");
    if (auto made = compositor(s); !made) return std::unexpected(made.error());
    gpu::CommandEncoder enc = device_.create_command_encoder();
    if (auto e = encode(enc, Job{use_l3, layer, &a, 0, Mode::Display}, slot_cw); !e) return std::unexpected(e.error());
    if (auto e = encode(enc, Job{false, 0, &b, 1, Mode::Display}, slot_cw); !e) return std::unexpected(e.error());
    const gpu2d::Compositor& c = *compositor_;
    const uint64_t bytes = uint64_t(s) * s * 0xC000 * 4;
    enc.copy_buffer_to_buffer(c.out[0], 0, c.readback[0], 0, bytes);
    enc.copy_buffer_to_buffer(c.out[1], 0, c.readback[1], 0, bytes);
    if (auto sub = queue_.submit(enc.finish()); !sub) return std::unexpected(lost(sub.error()));
    ScreenPair out{std::vector<uint8_t>(bytes), std::vector<uint8_t>(bytes)};
    if (auto rd = device_.read_buffer(c.readback[0], 0, out.first); !rd) return std::unexpected(lost(rd.error()));
    if (auto rd = device_.read_buffer(c.readback[1], 0, out.second); !rd) return std::unexpected(lost(rd.error()));
    return out;
}

// False is not an error: it means this kind of capture cannot be composed here and nothing was
// touched. That test comes first, so such a capture gives false even on a lost device. On true the
// picture stays in the pool slot for later passes and is not read back.
Result<bool> Gpu3d::capture_hi(uint32_t s, const ppu::Records& a, uint32_t control, bool use_l3, uint32_t layer,
                               uint32_t slot, const SlotWidths& slot_cw) {
    // Source B and blends read VRAM or the main-memory FIFO, which the records do not carry.
    if ((control >> 29) & 3) return false;
    if (slot >= gpu2d::first_plane_slot) broken_invariant(fmt::format("GPU capture into pool slot {}", slot));
    if (device_.lost()) return fail("2D composition on the GPU failed earlier: the device is lost");
    if (auto made = compositor(s); !made) return std::unexpected(made.error());
    const auto [cw, ch] = ppu::capture_size(control);
    // Bit 24 set selects the 3D layer alone as the source; clear selects the composed screen.
    const Mode mode = (control & (1u << 24)) ? Mode::Capture3d : Mode::Capture;
    gpu::CommandEncoder enc = device_.create_command_encoder();
    if (auto e = encode(enc, Job{use_l3, layer, &a, 0, mode, slot, cw, ch}, slot_cw); !e)
        return std::unexpected(e.error());
    if (auto sub = queue_.submit(enc.finish()); !sub) return std::unexpected(lost(sub.error()));
    return true;
}

// compositor() has to run before the bounds are worked out, since it sets plane_pixels_, on which
// both the slot's capacity and its offset depend. Fewer words than the slot holds are accepted and
// leave the rest of it as it was.
Result<void> Gpu3d::put_slot(uint32_t s, uint32_t slot, std::span<const uint32_t> words) {
    if (auto made = compositor(s); !made) return std::unexpected(made.error());
    const uint64_t s2 = uint64_t(s) * s;
    const uint64_t pixels = slot < gpu2d::first_plane_slot ? gpu2d::capture_slot_pixels : plane_pixels_;
    if (slot >= gpu2d::slot_count || words.size() > pixels * s2)
        broken_invariant(fmt::format("GPU pool slot {} given {} words", slot, words.size()));
    if (auto w = queue_.write_buffer(compositor_->pool, uint64_t(gpu2d::slot_offset(slot, s, plane_pixels_)) * 4,
                                     gpu2d::bytes_of(words));
        !w)
        return std::unexpected(lost(w.error()));
    return {};
}

// The width is in unscaled pixels, 1 to 64, whatever the scale, while the words are at the
// enlarged size.
Result<void> Gpu3d::put_sprite(uint32_t s, uint32_t engine, uint32_t oam, uint32_t width,
                               std::span<const uint32_t> words) {
    if (auto made = compositor(s); !made) return std::unexpected(made.error());
    const uint64_t s2 = uint64_t(s) * s;
    if (engine > 1 || oam > 127 || width == 0 || width > 64 || words.size() > gpu2d::sprite_region_pixels * s2)
        broken_invariant(fmt::format("GPU sprite {} of engine {}: width {}, {} words", oam, engine, width, words.size()));
    // Each engine has 128 consecutive regions: sprite 5 of engine 1 is region 133, and its width
    // lies at byte 532 of spw.
    const uint32_t i = engine * 128 + oam;
    const uint64_t at = i * s2 * gpu2d::sprite_region_pixels * 4;
    // Pixels go first and the width second, so if the pixel upload fails the old width remains in
    // place.
    if (auto w = queue_.write_buffer(compositor_->spool, at, gpu2d::bytes_of(words)); !w)
        return std::unexpected(lost(w.error()));
    const auto width_bytes = gpu2d::bytes_of(std::span<const uint32_t>(&width, 1));
    if (auto w = queue_.write_buffer(compositor_->spw, uint64_t(i) * 4, width_bytes); !w)
        return std::unexpected(lost(w.error()));
    return {};
}

}  // namespace vl::gpu3d
