#pragma once
// The presenter: turns each display copy of the emulated machine into the top and bottom pictures the
// window shows, either exactly as the console would (256 x 192) or at a resolution factor with the 3D
// layer drawn larger, anti-aliasing, wider outlines and display captures made again at the factor, with
// smooth motion between capture frames.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gfx/capture.hpp"
#include "gfx/gx.hpp"
#include "gfx/ppu_hi.hpp"
#include "gfx/raster3d.hpp"
#include "present/fsr.hpp"
#include "present/gpu3d.hpp"
#include "present/planes.hpp"
#include "present/sprites.hpp"

namespace vl {
class Ram;
}

namespace vl::present {

using raster3d::RenderOptions;

// A 3D layer at the resolution: RGB555 | 0x8000 where drawn, 0 elsewhere, and with anti-aliasing how much
// of each pixel the scene covers, in sixteenths.
struct Layer {
    std::vector<uint16_t> words;
    std::optional<std::vector<uint8_t>> coverage;
};

// RGBA8 pictures, 256 res x 192 res each, rows top to bottom.
struct Screens {
    std::vector<uint8_t> top;
    std::vector<uint8_t> bottom;
};

using TextureNames = std::unordered_map<uint64_t, std::string>;
using PlaneNames = std::unordered_map<uint64_t, std::vector<std::pair<uint64_t, std::string>>>;

// Whether two capture frames may be blended: the older one has polygons, as many as the newer one, and each
// pair has the same vertex count and the same attribute, texture parameter and palette words.
bool same_structure(const Frame& prev, const Frame& cur);
// The newer frame with every vertex value halfway between the two frames' values.
Frame midway(const Frame& prev, const Frame& cur);

class Present {
public:
    Present(uint64_t res, bool smooth_motion);
    Present(const Present&) = delete;
    Present& operator=(const Present&) = delete;

    // Set-up, in the order the shell calls it at start-up.
    // Starts afresh at this factor and with these options; the folders, names, parameters, smooth motion
    // and the GPU renderer stay.
    void set(uint64_t res, RenderOptions options, bool anti_aliasing);
    void set_textures(std::optional<std::filesystem::path> mods, std::optional<std::filesystem::path> dumps);
    void set_names(TextureNames names);
    void set_plane_names(PlaneNames names);
    void set_params(const texcache::Params& params);
    // Smooth motion on or off from the next pass.
    void set_smooth_motion(bool on);
    // Attaches or drops the GPU renderer; the adapter name when one is in use afterwards. Without a GPU device
    // the CPU roads serve.
    std::optional<std::string> use_gpu(bool on, const gpu::InstanceOptions& options = {});
    bool has_gpu() const;
    // Messages of the GPU renderer's validation layer so far (tests open it with validation on).
    std::vector<std::string> gpu_validation_messages() const;

    // After every pass, in pass order: redoes the pass's display capture (control value when the frame
    // captured) at the factor and keeps its geometry for smooth motion.
    void after_pass(const Ram& copy, std::optional<uint32_t> control);
    // The newest pass as (top, bottom). The copy's VRAM may change during the call and is as before after it.
    // A failure inside shows the previous pictures again and sets failed().
    Screens screens(Ram& copy);

    // The 3D layer of `frame` at the factor.
    Layer raster(const Ram& copy, const Frame& frame);
    // A capture at the factor: `frame` rasterised at the factor as source A's 3D layer.
    std::vector<uint16_t> shadow(const Ram& copy, uint32_t control, const Frame& frame,
                                 std::span<const ppu::Shadow* const> shadows);

    uint64_t res() const { return res_; }
    const RenderOptions& options() const { return options_; }
    bool anti_aliasing() const { return anti_aliasing_; }
    bool smooth_motion() const { return smooth_motion_; }
    const texcache::Params& params() const { return params_; }
    const std::optional<std::filesystem::path>& mods_dir() const { return mods_dir_; }
    std::optional<std::filesystem::path> dump_dir() const {
        return dumps_ ? std::optional(dumps_->root()) : std::nullopt;
    }
    std::shared_ptr<const TextureNames> texture_names() const { return texture_names_; }
    std::shared_ptr<const PlaneNames> plane_names() const { return plane_names_; }
    // Whether screens takes the console's own road with these settings.
    bool plain() const;

    // Capture state, for the shell's diagnostics and the tests.
    const std::map<uint32_t, ppu::Shadow>& bank_shadows() const { return state_.bank_shadows; }
    const std::optional<ppu::Shadow>& pass_shadow() const { return state_.pass_shadow; }
    const std::optional<std::vector<ppu::CaptureWrite>>& pending_capture() const { return state_.pending_capture; }
    uint32_t pending_bank() const { return state_.pending_bank; }
    const std::map<uint32_t, Frame>& capture_geometry() const { return state_.capture_geometry; }
    // The geometry swap counter of the frame in the GPU renderer's display layer, when it holds one.
    std::optional<uint64_t> gpu_layer_swap() const { return state_.gpu_layer_swap; }
    // The content width in console pixels of each compositor pool slot.
    const gpu2d::SlotWidths& slot_cw() const { return state_.slot_cw; }
    // Whether the last after_pass or screens failed.
    bool failed() const { return failed_; }
    const PlaneState& plane_state() const { return state_.planes; }
    const SpriteState& sprite_state() const { return state_.sprites; }

private:
    // Everything that `set` starts afresh.
    struct State {
        uint64_t cpu_layer_swap = 0;
        std::optional<Layer> cpu_layer;
        std::optional<uint64_t> gpu_layer_swap;
        gpu2d::SlotWidths slot_cw{};
        uint32_t pending_bank = 0;
        std::optional<std::vector<ppu::CaptureWrite>> pending_capture;
        std::optional<ppu::Shadow> pass_shadow;
        std::map<uint32_t, ppu::Shadow> bank_shadows;
        std::map<uint32_t, Frame> capture_geometry;
        PlaneState planes;
        SpriteState sprites;
    };

    // raster and shadow into a target kept from call to call, so that its planes (up to 50 MiB at 4x with
    // anti-aliasing) are not allocated and faulted in again for every frame.
    Layer raster_into(raster3d::Target& target, const Ram& copy, const Frame& frame);
    // The same on the GPU renderer; none (and the renderer dropped for the run) when the GPU fails.
    std::optional<Layer> raster_gpu(const Ram& copy, const Frame& frame);
    std::vector<uint16_t> shadow_into(raster3d::Target& target, const Ram& copy, uint32_t control,
                                      const Frame& frame, std::span<const ppu::Shadow* const> shadows);
    void after_pass_body(const Ram& copy, uint32_t control);
    // The capture's GPU road; false when there is no renderer or it failed (and was dropped for the run).
    bool after_pass_gpu(const Ram& copy, uint32_t control, const std::optional<Frame>& smoothed);
    Screens screens_body(Ram& copy);
    // Both engines composed on the GPU into (engine A, engine B); false as above.
    bool screens_gpu(const Ram& copy, std::vector<uint8_t>& a, std::vector<uint8_t>& b);
    // With gpu_lock_ held: drops a renderer that failed; the CPU roads serve from here on.
    void drop_gpu(const Error& e);
    // With gpu_lock_ held: the enhanced planes' pool slots, none for all when planes are not enhanced.
    Result<PlaneSlots> plane_slots(const Ram& copy, bool updating);
    // The shadows the 2D engines may use for this copy: the pass's own first, then the current bank shadows.
    std::vector<const ppu::Shadow*> screen_shadows(const Ram& copy) const;

    uint64_t res_ = 1;
    RenderOptions options_{};
    bool anti_aliasing_ = false;
    bool smooth_motion_ = false;
    texcache::Params params_{};
    std::optional<std::filesystem::path> mods_dir_;
    std::shared_ptr<const texcache::Dumps> dumps_;
    std::shared_ptr<const TextureNames> texture_names_ = std::make_shared<TextureNames>();
    std::shared_ptr<const PlaneNames> plane_names_ = std::make_shared<PlaneNames>();
    State state_;

    // Rasteriser targets: the first for the screens and a capture's own frame, the second for its smoothed one.
    std::array<raster3d::Target, 2> targets_;
    Screens last_;        // the pictures of the last good screens call
    bool failed_ = false;
    // Held by every operation; the pool work started under it runs isolated.
    mutable std::mutex lock_;
    // The GPU 3D renderer, taken under its own lock at every use.
    std::unique_ptr<gpu3d::Gpu3d> gpu_;
    mutable std::mutex gpu_lock_;
};

// The console's own 3D layer of `frame`: 256 x 192 with every option off.
std::vector<uint16_t> console_layer(const Ram& copy, const Frame& frame);

}  // namespace vl::present
