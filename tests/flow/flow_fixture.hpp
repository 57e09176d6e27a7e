#pragma once
// The flows over a scripted Cx with constants chosen to be told apart in the logs.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "flow/flow.hpp"
#include "support/scripted_cx.hpp"

namespace vl::flow::test_flow {

using Lines = std::vector<std::string>;

constexpr uint32_t screen_struct = 0x021D0000;  // R
constexpr uint32_t k2 = 0x0400106C;
constexpr uint32_t boot_counter = 0x021E0000;  // T13
constexpr uint32_t scene_area = 0x021F0000;    // C0
constexpr uint32_t scene_mirror = 0x021F1000;  // C3
constexpr uint32_t colours = 0x021F2000;       // S13

inline Flow flow() {
    Flow f;
    f.screens.r = screen_struct;
    f.screens.load = {11, std::nullopt, 12};  // screens 0 and 2 have overlays
    f.screens.load.resize(22);
    f.screens.load[17] = 17;
    f.screens.load[21] = 99;  // never used: ids above 20 load nothing
    f.screens.unload = {31, std::nullopt, 32};
    f.screens.k1 = 0xFFFF00FF;
    f.screens.k2 = k2;
    f.screens.k3 = 0x1E;
    f.screens.k4 = 0x1F;
    // T0 = 270 (states 270, 271, 281, 291), T3 = 295, T6 = 320.
    f.top.t = {270, 0x41, 0x42, 295, 0x44, 0x45, 320, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, boot_counter, 0x4E};
    f.scene.c0 = scene_area;
    f.scene.c1 = 0x77;
    f.scene.c2 = 0x32;
    f.scene.c3 = scene_mirror;
    f.scene.c4 = 0x7C1F;
    f.saveselect.s = {0x10000, 0xFFF0FFFF, 600,  0x04001000, 0x54,    0x55, 0x56,       0x57,      0x58,
                      0x59,    0x5A,       0x5B, 620,        colours, 0x5E, 0x021F3000, 0x021F4000};
    return f;
}

inline Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The tail of every Top_Run step.
inline const Lines top_tail = {"GameClock_LoadState()",         "SceneRoute_ProcessClockTransition()",
                               "Transform_UpdateFrame()",       "GameFlags_AdvanceCalendarEvents()",
                               "MapCtl_UpdateTouchSelection()", "SprFx_SelectDataMu_d2c38()",
                               "Main_DecStateDepth()"};
inline const Lines head = {"Main_IncStateDepth()", "Main_GetStateAtDepth()"};

// The Screen_Request port (kind 0, id, a) over flow()'s overlay table; a is the argument as the log shows it.
inline Lines request(uint32_t id, const std::string& a) {
    const std::string ids = std::to_string(id);
    Lines out = {"> Screen_Request(0, " + ids + ", " + a + ")", "store 0x21d0004 = 0", "store 0x21d0000 = 1",
                 "> Screen_LoadOverlay(" + ids + ")"};
    const std::optional<uint32_t> o =
        id <= 20 && id < flow().screens.load.size() ? flow().screens.load[id] : std::nullopt;
    if (o)
        out = out + Lines{"Overlay_Load(" + std::to_string(*o) + ")",
                          "GameHeap_LoadOverlayInfoAlt(" + std::to_string(*o) + ")"};
    return out + Lines{"< Screen_LoadOverlay", "store 0x21d000c = " + ids, "store 0x21d0010 = -1",
                       "store 0x21d001c = " + a, "< Screen_Request"};
}

// GameFlags_Test answering 1 for the listed (first, second) argument pairs and 0 otherwise.
inline std::function<uint32_t(std::span<const ext::Arg>)> flags_set(std::vector<std::pair<uint32_t, uint32_t>> set) {
    return [set](std::span<const ext::Arg> a) -> uint32_t {
        const uint32_t x = a.size() > 0 ? a[0].value() : 0, y = a.size() > 1 ? a[1].value() : 0;
        for (auto [p, q] : set)
            if (p == x && q == y) return 1;
        return 0;
    };
}

}  // namespace vl::flow::test_flow
