#pragma once
// The rows of the dispatch table, as data.

#include <array>
#include <cstdint>
#include <string_view>

#include "machine/ext.hpp"

namespace vl::ext::table {

// A system-library routine and the service that serves it.
struct ServiceRow {
    uint32_t address;
    std::string_view name;    // the game's routine name
    std::string_view native;  // the service's name
    uint8_t flag;
    NativeFn fn;
};

// A natively served routine; its port is found by name among the ports the game registers (ext::Registry).
struct NativeRow {
    uint32_t address;
    std::string_view name;    // the game's routine name
    std::string_view native;  // the port that serves it
    uint8_t flag;
};

struct SubsystemRow {
    uint32_t address;
    std::string_view group;
    std::string_view name;
    uint8_t flag;
};

struct NamedRow {
    uint32_t address;
    std::string_view name;
    uint8_t flag;
};

struct OverlayNativeRow {
    uint32_t address;
    std::string_view name;
    uint32_t overlay;
    std::string_view native;
};

extern const std::array<ServiceRow, 46> system_library;
extern const std::array<NativeRow, 123> natives;
extern const std::array<SubsystemRow, 87> subsystems;
extern const std::array<NamedRow, 7> named;
extern const std::array<uint32_t, 2> unnamed;
extern const std::array<OverlayNativeRow, 2> overlay_natives;

// Addresses the trap candidates name although no arm serves them.
inline constexpr std::array<uint32_t, 3> candidates_without_arm = {0x02041DE0, 0x02041E1C, 0x02084ED4};

}  // namespace vl::ext::table
