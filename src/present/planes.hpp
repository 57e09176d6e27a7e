#pragma once
// Enhanced background planes: on the GPU road at a resolution above the console's, each text BG of both
// engines that holds still and is either photo-like or replaced by a mod is shown from a picture at the
// resolution (the mod fitted to size, or an FSR 1 upscale) kept in the compositor's plane slots. The pass
// also names, dumps and (with VL_PLANE_LOG) describes the planes it meets.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/diagnostic.hpp"
#include "common/error.hpp"
#include "present/assetindex.hpp"
#include "present/fsr.hpp"
#include "present/image.hpp"
#include "present/pools.hpp"
#include "present/texcache.hpp"

namespace vl {
class Ram;
}

namespace vl::present {

// A diagnostic line, newline included; the program's sink writes it to the standard error stream.
using LineSink = std::function<void(const std::string&)>;

// Per engine (A, B) and BG (0-3): the pool slot of the plane's enhanced picture when the records may use it.
using PlaneSlots = std::array<std::array<std::optional<uint32_t>, 4>, 2>;

// Pictures kept after a plane leaves its slot, by (key, resolution factor). Past this many entries the
// cache is emptied whole before the next picture is looked up.
inline constexpr size_t plane_cache_limit = 32;
// A plane with at least this many distinct opaque colours counts as photo-like and is upscaled.
inline constexpr uint32_t photo_colours = 48;

using PlanePicture = std::shared_ptr<const std::vector<uint32_t>>;

// What the presenter keeps of the planes from pass to pass, indexed by engine x 4 + BG.
struct PlaneState {
    std::array<std::optional<uint64_t>, 8> plane_in_slot;  // the plane whose picture is in the slot now
    std::array<std::optional<uint64_t>, 8> plane_seen;     // the key the last updating call saw
    std::array<std::string, 8> plane_log;                  // the last printed description
    std::map<std::pair<uint64_t, uint64_t>, PlanePicture> plane_cache;
    std::unordered_set<uint64_t> dumped_planes;
    std::unordered_map<uint64_t, bool> plane_has_mod;

    // New filter parameters: every plane is made again and uploaded at its next use.
    void new_params();
    // A renderer attached or dropped: the pools no longer hold what the slots say.
    void forget_slots();
};

// The presenter's settings the pass reads.
struct PlaneSettings {
    uint64_t res = 1;
    texcache::Params params{};
    const std::optional<std::filesystem::path>& mods_dir;
    const texcache::Dumps* dumps;  // none: no dumps
    const assetindex::PlaneNames& names;
    LineSink log = diagnostic::line;
};

// The content key of a plane: FNV-1a 64 over its width (u32, little-endian) and its words, low byte first.
uint64_t plane_key(uint32_t width, std::span<const uint16_t> words);

// RGB555 words with bit 15 as opacity as the picture a dump stores: each channel over 31, alpha 0 or 1.
texcache::Image rgb555_image(uint32_t width, uint32_t height, std::span<const uint16_t> words);

// Distinct values of (word & 0x7FFF) among the words with bit 15 set, counting stopped at `limit`.
uint32_t opaque_colours(std::span<const uint16_t> words, uint32_t limit = 0x8000);

// Decides for every engine and BG whether its plane is shown enhanced, makes and uploads the pictures that
// are not in their slots yet, and fills `slot_cw` entries 5-12 for the slots it uploads. An updating call
// (the redraw) also records the keys it sees and logs the plane kinds; a non-updating one (the capture)
// leaves both. A failure of the pools ends the pass and is returned; what was uploaded before it stays
// recorded.
Result<PlaneSlots> enhanced_planes(PlaneState& state, const Ram& copy, SlotPools& pools, bool updating,
                                   const PlaneSettings& settings, SlotWidths& slot_cw);

}  // namespace vl::present
