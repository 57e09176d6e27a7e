#pragma once
// The ported flows: the game's top-level, save-select, scene and screen state machines as host code. Their
// constants are read once from the static image (`Flow`); each step runs through a context `M` that reaches
// the machine only through `Cx`, and keeps its state in game memory so that the game's code and the ports
// can hand over at any frame. The flows sit above the console (src/machine/), beside the native ports; the
// game (src/game/) runs them from its frame driver.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "flow/saveselect.hpp"
#include "flow/scene.hpp"
#include "flow/screens.hpp"
#include "flow/top.hpp"
#include "machine/arg.hpp"

namespace vl {
class Cx;
class Rom;
}  // namespace vl

namespace vl::flow {

constexpr uint32_t none = 0xFFFFFFFF;  // the game's -1

// Routines every flow calls.
namespace routine {
constexpr uint32_t inc_depth = 0x0203DBA4;              // Main_IncStateDepth
constexpr uint32_t dec_depth = 0x0203DBBC;              // Main_DecStateDepth
constexpr uint32_t get_state = 0x0203DBD4;              // Main_GetStateAtDepth
constexpr uint32_t set_state = 0x0203DBF0;              // Main_SetState
constexpr uint32_t advance = 0x0203DC58;                // Main_AdvanceStateSequence
constexpr uint32_t overlay_load = 0x020EF978;           // Overlay_Load
constexpr uint32_t overlay_unload = 0x020EF9EC;         // Overlay_Unload
constexpr uint32_t overlay_is_loaded = 0x020EFA50;      // Overlay_IsLoaded
constexpr uint32_t heap_overlay_info = 0x0203FF24;      // GameHeap_LoadOverlayInfo
constexpr uint32_t heap_overlay_info_alt = 0x0203FF9C;  // GameHeap_LoadOverlayInfoAlt
constexpr uint32_t fade_to_black = 0x020451F8;          // ScreenFade_ToBlack
constexpr uint32_t fade_to_white = 0x02045250;          // ScreenFade_ToWhite
constexpr uint32_t fade_to_clear = 0x020452A4;          // ScreenFade_ToClear
constexpr uint32_t fade_is_active = 0x02045318;         // ScreenFade_IsActive
constexpr uint32_t flags_test = 0x02053680;             // GameFlags_Test
constexpr uint32_t flags_assign = 0x02053620;           // GameFlags_Assign
constexpr uint32_t gfxres_hook = 0x02047D40;            // GfxRes_CallHookPtr
constexpr uint32_t bgload_hook = 0x02047D4C;            // BgLoad_CallHookPtr
constexpr uint32_t reset_bg_and_vram = 0x02076C78;      // Display_ResetBgAndVram
constexpr uint32_t screen_get_saved = 0x0208A230;       // Screen_GetSaved
}  // namespace routine

// The ported routines, reached only from flow code.
namespace port {
constexpr uint32_t scoped_fade_check = 0x0203FB20;      // Main_ScopedFadeCheck
constexpr uint32_t scene_run = 0x0204A0C4;              // Scene_Run
constexpr uint32_t top_boot_overlays = 0x0204AFDC;      // Top_BootOverlays
constexpr uint32_t top_run = 0x0204B0C0;                // Top_Run
constexpr uint32_t saveselect_run = 0x02074600;         // SaveSelect_Run
constexpr uint32_t screen_request = 0x02089D8C;         // Screen_Request
constexpr uint32_t screen_run = 0x02089E04;             // Screen_Run
constexpr uint32_t screen_transition = 0x0208A2B4;      // Screen_Transition
constexpr uint32_t screen_load_overlay = 0x0208A994;    // Screen_LoadOverlay
constexpr uint32_t screen_unload_overlay = 0x0208ABD4;  // Screen_UnloadOverlay
constexpr uint32_t loop_a_init = 0x0209F4CC;            // SceneLoopA_Init
constexpr uint32_t loop_a_run = 0x0209F50C;             // SceneLoopA_Run
constexpr uint32_t loop_b_init = 0x0209F618;            // SceneLoopB_Init
constexpr uint32_t loop_b_run = 0x0209F658;             // SceneLoopB_Run

// The port's own name for a ported address, or nothing.
std::optional<std::string_view> name(uint32_t addr);
}  // namespace port

// The constants of the four ports, read once from the static image. A default Flow has every constant 0 and
// no screen overlays, for machines that never reach the ported flows.
class Flow {
public:
    // Reads the constants in the order top, screens, scene, save select. A word outside the image or a
    // missing or damaged switch idiom is an error: the image is not the supported build.
    static Result<Flow> open(const Rom& rom);

    // One pass of the game's main-state-5 handler; a nonzero result is the main state to set.
    uint32_t frame(Cx& cx) const;

    screens::Consts screens;
    top::Consts top;
    scene::Consts scene;
    saveselect::Consts saveselect;
};

// The context of one port call: the flow's constants and the only reference to the Cx.
struct M {
    const Flow& flow;
    Cx& cx;

    // Calls a game routine whose address the port computed: a ported address runs its port, any other goes
    // to Cx::external.
    uint32_t call(uint32_t addr, std::span<ext::Arg> args = {});
    // A fixed port call: enter, the port's body, leave; the value is what leave gives.
    uint32_t port(uint32_t addr, std::span<ext::Arg> args = {});
    uint32_t port(uint32_t addr, std::initializer_list<uint32_t> words);

    // Cx::external with word arguments, or with any arguments.
    uint32_t ext(uint32_t addr, std::initializer_list<uint32_t> words = {});
    uint32_t ext(uint32_t addr, std::span<ext::Arg> args);

    uint32_t load(uint32_t addr);
    uint32_t load16(uint32_t addr);
    void store(uint32_t addr, uint32_t value);
    void store16(uint32_t addr, uint32_t value);

    // The game's main-state stack, through its routines.
    void inc_depth() { ext(routine::inc_depth); }
    void dec_depth() { ext(routine::dec_depth); }
    uint32_t state() { return ext(routine::get_state); }
    void set_state(uint32_t s) { ext(routine::set_state, {s}); }
    void advance() { ext(routine::advance); }

    // ScreenFade_IsActive(1) is 0 and then ScreenFade_IsActive(2) is 0 (the second asked only then).
    bool fades_done() { return saveselect::fades_done(cx); }
};

// Argument i of a port body: its word, 0 when it is not a word; fewer arguments than the body reads is a
// broken invariant.
uint32_t arg(std::span<const ext::Arg> args, size_t i);

// An optional word passed on: its word when present, a zero argument when absent.
ext::Arg opt_arg(std::optional<uint32_t> v);

}  // namespace vl::flow
