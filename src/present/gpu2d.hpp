#pragma once
// The GPU 2D compositor: composes both engines' screens at the resolution factor from their per-pixel
// records, with finer colours from a pool of captures and enhanced planes and from a pool of replaced
// sprites, and the 3D layer of the GPU renderer; or composes a display capture into a pool slot. Its
// operations belong to the GPU renderer (gpu3d::Gpu3d), which holds the state below; this module holds
// that state and the pure parts of its set-up.

#include <array>
#include <cstdint>

#include "gfx/ppu_records.hpp"
#include "gpu/gpu.hpp"
#include "present/pools.hpp"

namespace vl::gpu2d {

// Pixels of one plane slot at scale 1, and the smaller size for devices with small buffer limits.
inline constexpr uint32_t plane_pixels_large = 0x40000;
inline constexpr uint32_t plane_pixels_small = 0x10000;
// Pixels of one capture slot at scale 1 (a whole bank, 256 x 256).
inline constexpr uint32_t capture_slot_pixels = 0x10000;
using present::first_plane_slot;
using present::slot_count;
using present::SlotWidths;
// Sprite regions: one per engine and OAM index, 64 x 64 pixels at scale 1.
inline constexpr uint32_t sprite_regions = 256;
inline constexpr uint32_t sprite_region_pixels = 4096;
// Bytes of one engine's records (256 x 192 records of four words).
inline constexpr uint64_t records_bytes = 0xC0000;

// The plane-slot size for scale `s` on a device with these limits: the large one unless the pool it needs
// is more than the device lets one buffer be or be bound.
uint32_t plane_slot_size(uint32_t s, const gpu::Limits& limits);
// Words of the pool at scale `s` with plane slots of `p` pixels.
uint64_t pool_words(uint32_t s, uint32_t p);
// Word offset of pool slot 0-15 at scale `s` with plane slots of `p` pixels (slots 13-15 lie past the pool).
uint32_t slot_offset(uint32_t slot, uint32_t s, uint32_t p);

enum class Mode : uint32_t {
    Display = 0,    // the engine's screen as RGBA
    Capture = 1,    // the composed picture into pool slot `dst`
    Capture3d = 2,  // the 3D layer alone into pool slot `dst`
};

// One compute pass.
struct Job {
    bool use_l3 = false;  // bind the renderer's layer texture `layer`
    uint32_t layer = 0;
    const ppu::Records* records = nullptr;
    uint32_t engine = 0;
    Mode mode = Mode::Display;
    uint32_t dst = 0;  // modes 1 and 2: pool slot and capture size in console pixels
    uint32_t cw = 0;
    uint32_t ch = 0;
};

// The shader's uniform record, 48 words. `use_l3` says whether a layer texture is bound after all.
using Uniform = std::array<uint32_t, 48>;
Uniform uniform_record(const Job& job, uint32_t s, uint32_t p, bool use_l3, const SlotWidths& slot_cw);

// What the compositor holds for one scale.
struct Compositor {
    gpu::BindGroupLayout layout;
    gpu::ComputePipeline pipeline;
    gpu::Buffer pool;                     // captures and planes, (0x50000 + 8 P) s^2 words
    std::array<gpu::Buffer, 2> rec;       // each engine's records
    std::array<gpu::Buffer, 2> out;       // each engine's screen, 256 s x 192 s RGBA8
    gpu::Buffer spool;                    // replaced sprites, 256 regions of 4096 s^2 words
    gpu::Buffer spw;                      // each region's sprite width in console pixels
    std::array<gpu::Buffer, 2> readback;  // the screens read back
    gpu::Texture placeholder;             // bound in place of the 3D layer when there is none
};

// Makes the pipeline and the buffers for scale `s` with plane slots of `p` pixels.
Result<Compositor> make_compositor(gpu::Device& device, uint32_t s, uint32_t p);

}  // namespace vl::gpu2d
