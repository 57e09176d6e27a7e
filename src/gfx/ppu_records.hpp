#pragma once
// Per-pixel records of one engine for the GPU compositor: the front two layer candidates of every native
// pixel with their blending data, and where a finer version of each can be found (a capture shadow, an
// enhanced BG plane or a replaced sprite in the compositor's pools).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gfx/ppu_hi.hpp"

namespace vl {
class Ram;
}

namespace vl::ppu {

enum class Show : uint8_t { NotShown = 0, Shown = 1 };

// Words of one record: the front candidate, the second candidate, the front one's source, the second one's.
//   candidate: bits 0-14 colour, 15-17 layer, 18-19 priority, 20-24 alpha, 31 present; in the first word also
//              bit 25 (colour effects on here) and bit 26 (the 3D layer may show here), set without a candidate.
//   source:    bits 0-8 x, 9-17 y, 18-24 OAM index, 25 flip y, 26 flip x, 27-30 pool slot, 31 present.
using Record = std::array<uint32_t, 4>;

inline constexpr uint32_t record_present = 0x80000000u;
inline constexpr uint32_t record_effects = 1u << 25;
inline constexpr uint32_t record_3d = 1u << 26;
inline constexpr uint32_t sprite_slot = 15;

struct Records {
    Show show = Show::NotShown;
    std::vector<Record> records;  // 256 x 192, row-major; empty when not shown
    // Backdrop colour, blend control, blend alpha, EVY (limited to 16), BG0 priority, master brightness.
    std::array<uint32_t, 6> params{};
};

// The records of one engine. `whole` composes whatever the display mode says (a capture's source A);
// `planes` holds, per BG, the pool slot of an enhanced picture of its plane; `sprites` holds one byte per OAM
// index, 1 where a replacement picture of that object is in the sprite pool (a shorter list replaces the rest
// of the objects by nothing).
Records records(const Ram& ram, Engine engine, std::span<const Shadow* const> shadows, bool whole,
                const std::array<std::optional<uint32_t>, 4>& planes, std::span<const uint8_t> sprites);

}  // namespace vl::ppu
