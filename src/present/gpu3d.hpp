#pragma once
// The GPU 3D renderer: draws a geometry frame at a resolution factor, optionally supersampled, with the
// console's texel formats, shading, translucency and edge marking, into a layer texture of 32-bit words
// (RGB555, bit 15 where drawn, coverage in sixteenths above). It owns a GPU device of its own; the layer
// stays on the GPU for the 2D compositor (its operations are defined in gpu2d.cpp), or is read back by `draw`.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "gfx/gx.hpp"
#include "gfx/poly_setup.hpp"
#include "gfx/raster3d.hpp"
#include "gfx/texel.hpp"
#include "gpu/gpu.hpp"
#include "present/fsr.hpp"
#include "present/gpu2d.hpp"
#include "present/pools.hpp"
#include "present/texcache.hpp"

namespace vl {
class Ram;
}

namespace vl::gpu3d {

using raster3d::RenderOptions;

// One triangle corner of the vertex stream, as the shader's vertex input reads it (56 bytes).
struct VIn {
    std::array<float, 4> pos{};    // x, y in pixels of the drawn picture (top row 0), depth, w
    std::array<float, 3> color{};  // 0..1
    std::array<float, 2> uv{};     // texels of the console texture
    std::array<uint32_t, 4> poly{};  // attribute word, texture parameter, palette base, atlas entry
    uint32_t one_colour = 0;       // 1 when the triangle's corners share one colour: used as it is
};
static_assert(sizeof(VIn) == 56);

// A range of the vertex stream drawn with one pipeline choice.
struct Batch {
    uint32_t first = 0;
    uint32_t end = 0;
    bool translucent = false;
    bool depth_equal = false;
    bool depth_write = false;
};

// (texture parameter word, palette base word) -> atlas entry index.
using EntryMap = std::unordered_map<uint64_t, uint32_t>;
constexpr uint64_t pair_key(uint32_t param, uint32_t palette_base) { return uint64_t(param) << 32 | palette_base; }

// The vertex stream (each polygon a fan of triangles) and its draw list: opaque polygons merge into runs,
// each translucent polygon is a batch of its own. `blending` is bit 3 of the 3D display control.
void build_stream(const raster3d::PreparedFrame& prepared, bool blending, const EntryMap& entries,
                  std::vector<VIn>& stream, std::vector<Batch>& batches);

// The depth scale and depth-equal tolerance of a prepared frame: the farthest vertex lands at 0.999.
struct DepthScale {
    float wscale = 0.999f;
    float eps = 0.000999f;
};
DepthScale depth_scale(const raster3d::PreparedFrame& prepared, bool w_buffering);

// The enhanced-texture atlas: 4096 x 4096 texels packed in rows left to right, each row as high as its
// highest picture.
namespace atlas {

constexpr uint32_t size = 4096;
constexpr uint32_t reset_line = 3072;     // a row reaching below this, or more entries, starts afresh
constexpr size_t max_entries = 4095;      // index 0 included

struct Entry {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Entry&) const = default;
};

struct Packing {
    uint32_t cursor_x = 0;
    uint32_t cursor_y = 0;
    uint32_t row_height = 0;
    bool operator==(const Packing&) const = default;
};

// Whether the cache starts afresh before a frame.
bool needs_reset(const Packing& p, size_t entry_count);
// Where a picture goes, moving the cursor; none when it does not fit (the cursor stays).
std::optional<Entry> place(Packing& p, size_t entry_count, uint32_t width, uint32_t height);

}  // namespace atlas

using TextureNames = std::unordered_map<uint64_t, std::string>;

// The enhanced textures of the renderer: content key -> atlas entry, with the folders of mods and dumps,
// the FSR parameters and the banks that ever received a capture at resolution.
class TexCache {
public:
    TexCache() = default;
    TexCache(gpu::Texture atlas_texture, gpu::Buffer ent_buffer)
        : atlas_(std::move(atlas_texture)), ent_(std::move(ent_buffer)) {}

    // Forgets every entry; the atlas texels and the entry buffer stay and are overwritten by new entries.
    void reset();
    void set_folders(std::optional<std::filesystem::path> mods, std::shared_ptr<const texcache::Dumps> dumps);
    void set_names(std::shared_ptr<const TextureNames> names) { names_ = std::move(names); }
    // New parameters make every texture enhanced again.
    void set_params(const texcache::Params& params);
    void add_captured(uint32_t bank) { captured_ |= uint8_t(1u << (bank & 7)); }

    // The enhanced-texture step of one frame: places new textures of the prepared polygons in the atlas
    // and gives the entry of every pair that has one. An error when the atlas cannot be written.
    Result<EntryMap> update(gpu::Queue& queue, const raster3d::PreparedFrame& prepared, const Ram& ram,
                    const raster3d::TexelMemory& mem);

    const std::vector<atlas::Entry>& entries() const { return entries_; }
    const std::unordered_map<uint64_t, uint32_t>& keys() const { return keys_; }
    const atlas::Packing& packing() const { return packing_; }
    const texcache::Params& params() const { return params_; }
    uint8_t captured() const { return captured_; }
    const gpu::Texture& atlas_texture() const { return atlas_; }
    const gpu::Buffer& ent() const { return ent_; }

private:
    std::vector<atlas::Entry> entries_;
    std::optional<std::filesystem::path> mods_dir_;
    std::shared_ptr<const texcache::Dumps> dumps_;
    gpu::Texture atlas_;
    gpu::Buffer ent_;
    std::unordered_map<uint64_t, uint32_t> keys_;
    std::shared_ptr<const TextureNames> names_ = std::make_shared<TextureNames>();
    texcache::Params params_{};
    atlas::Packing packing_{};
    uint8_t captured_ = 0;
};

// The render targets of one output size (256 a x 192 a, supersampled k times each way).
struct Targets {
    gpu::Texture color;   // rgba16float, 256 a k x 192 a k
    gpu::Texture ids;     // rgba8unorm: red = polygon id / 255
    gpu::Texture depth;   // depth24plus-stencil8
    std::array<gpu::Texture, 2> layers;  // r32uint, 256 a x 192 a: 0 display, 1 capture
    gpu::Buffer readback;
    gpu::BindGroup bind;  // the resolve group
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t k = 0;
};

// A layer read back: the low 16 bits of every word and, when supersampled, bits 16-23.
struct DrawnLayer {
    std::vector<uint16_t> words;
    std::optional<std::vector<uint8_t>> coverage;
};

// RGBA8 screens of engines A and B, 256 s x 192 s each.
using ScreenPair = std::pair<std::vector<uint8_t>, std::vector<uint8_t>>;

class Gpu3d : public present::SlotPools {
public:
    // None without a GPU adapter or device.
    static std::unique_ptr<Gpu3d> open(const gpu::InstanceOptions& options = {});

    const std::string& name() const { return name_; }

    // Draws the frame into layer texture `layer` (0 display, 1 capture) of targets for scale a and
    // supersampling k; the work is submitted, not waited for. An error means the device is unusable.
    Result<void> draw_layer(const Ram& ram, const Frame& frame, uint64_t a, uint64_t k, const RenderOptions& options,
                            uint32_t layer);
    // Draws into layer 1 and reads it back.
    Result<DrawnLayer> draw(const Ram& ram, const Frame& frame, uint64_t a, uint64_t k, const RenderOptions& options);

    // The 2D compositor. Every operation makes the compositor for its scale first; an error means the
    // device is unusable.
    Result<void> compositor(uint32_t s) override;
    uint32_t plane_slot_pixels() const override { return plane_pixels_; }
    // Records one compute pass of `job` (the compositor must exist).
    Result<void> encode(gpu::CommandEncoder& encoder, const gpu2d::Job& job, const gpu2d::SlotWidths& slot_cw);
    // Both screens composed and read back; engine A with the layer texture `layer` when `use_l3`.
    Result<ScreenPair> screens_hi(uint32_t s, const ppu::Records& a, const ppu::Records& b, bool use_l3,
                                  uint32_t layer, const gpu2d::SlotWidths& slot_cw);
    // The display capture of `control` composed into pool slot `slot`; false (and nothing done) when its
    // source is not source A alone. Nothing is read back.
    Result<bool> capture_hi(uint32_t s, const ppu::Records& a, uint32_t control, bool use_l3, uint32_t layer,
                            uint32_t slot, const gpu2d::SlotWidths& slot_cw);
    Result<void> put_slot(uint32_t s, uint32_t slot, std::span<const uint32_t> words) override;
    Result<void> put_sprite(uint32_t s, uint32_t engine, uint32_t oam, uint32_t width,
                            std::span<const uint32_t> words) override;
    // The compositor's buffers (for tests reading the pools back); null before the first use.
    const gpu2d::Compositor* compositor_state() const { return compositor_ ? &*compositor_ : nullptr; }
    uint32_t compositor_scale() const { return compositor_scale_; }

    TexCache& tex_cache() { return tex_cache_; }
    const std::optional<Targets>& targets() const { return targets_; }
    // How many times targets were made: only a change of size or supersampling makes new ones.
    uint64_t targets_made() const { return targets_made_; }
    gpu::Device& device() { return device_; }
    // Messages of the validation layer so far (tests open the renderer with validation on).
    std::vector<std::string> validation_messages() const;

private:
    Gpu3d() = default;
    Result<void> make_targets(uint32_t a, uint32_t k);

    std::string name_;
    std::optional<gpu::Instance> instance_;
    gpu::Device device_;
    gpu::Queue queue_;
    TexCache tex_cache_;
    std::optional<Targets> targets_;
    uint64_t targets_made_ = 0;
    gpu::Buffer u_, r_, tex_, pal_;
    gpu::BindGroup bind_;
    gpu::BindGroupLayout resolve_layout_;
    std::array<gpu::RenderPipeline, 2> opaque_, fresh_;
    std::array<std::array<gpu::RenderPipeline, 2>, 2> blend_;  // [depth write][depth equal]
    gpu::RenderPipeline resolve_;
    std::optional<gpu2d::Compositor> compositor_;
    uint32_t compositor_scale_ = 0;
    uint32_t plane_pixels_ = 0;

    // Reused from frame to frame.
    raster3d::PreparedFrame prepared_;
    std::unique_ptr<raster3d::TexelMemory> mem_ = std::make_unique<raster3d::TexelMemory>();
    std::vector<VIn> stream_;
    std::vector<Batch> batches_;
    gpu::Buffer vertices_;
};

}  // namespace vl::gpu3d
