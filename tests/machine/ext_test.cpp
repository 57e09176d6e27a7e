#include "machine/ext.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "game/assemble.hpp"
#include "game/game_cx.hpp"
#include "machine/ext_table.hpp"
#include "machine/machine.hpp"
#include "natives/ports.hpp"
#include "support/game_fixture.hpp"
#include "support/program_machine.hpp"

namespace vl::test {
namespace {

using ext::Arg;
using Kind = ext::Entry::Kind;

TEST(Dispatch, EntriesByAddress) {
    struct Case {
        uint32_t address;
        Kind kind;
        std::string_view name;
        std::string_view group;
        uint8_t flag;
    };
    const Case cases[] = {
        {0x020490E0, Kind::Native, "Sprite_DrawAll", "", 1},
        {0x0202CB10, Kind::Native, "memset", "", 2},
        {0x02022BBC, Kind::Native, "PXI_SendWordByFifo", "", 0},  // a system-library service
        {0x02044514, Kind::Subsystem, "Gfx_GetBgScreenSize", "display", 1},
        {0x0216A9A8, Kind::Subsystem, "ov13 title screen", "title", 0},
        {0x02053EC4, Kind::Named, "GameFlags_SetField0xc", "", 1},
        {0x0201B4C4, Kind::Named, "GX_LoadBGPltt", "", 0},  // only in the routine name table
        {0x02000004, Kind::Named, "?", "", 0},
        {0x0209F4CC, Kind::Unnamed, "", "", 0},
    };
    const ext::Dispatch dispatch(assemble::registry());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const ext::Entry e = dispatch.entry(c.address);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.group, c.group);
        EXPECT_EQ(e.flag, c.flag);
    }
}

TEST(Dispatch, TrappedAddresses) {
    const ext::Dispatch dispatch(assemble::registry());
    const auto list = dispatch.trapped_addresses();
    EXPECT_EQ(list.size(), 234u);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
    EXPECT_LE(list.back(), 0x020FBFFFu);
    for (uint32_t absent : {0x02041DE0u, 0x02041E1Cu, 0x02084ED4u, 0x0209F4CCu, 0x02053EC4u})
        EXPECT_FALSE(std::binary_search(list.begin(), list.end(), absent)) << std::hex << absent;
    for (uint32_t present : {0x01FF8000u, 0x02013DE8u, 0x02044514u, 0x020EFA50u})
        EXPECT_TRUE(std::binary_search(list.begin(), list.end(), present)) << std::hex << present;
}

uint32_t answer_7(Machine&, Subsystems&, std::span<Arg>) { return 7; }

// The dispatch point serves what the registry handed to its machine and nothing else: the ports by the
// table's port names, the routine names for the addresses without an arm. A bare console has neither, and
// still has its services and traps the same addresses.
TEST(Dispatch, TheRegistryGivesThePortsAndTheNames) {
    static constexpr uint32_t named[] = {0x02000800};
    const ext::Registry own{
        [](std::string_view port) -> ext::NativeFn { return port == "sprite_draw_all" ? &answer_7 : nullptr; },
        [](uint32_t a) { return a == 0x02000800 ? std::optional<std::string_view>("Own_Routine") : std::nullopt; },
        named};
    const ext::Dispatch mine(own), bare(ext::Registry{}), game(assemble::registry());

    EXPECT_EQ(mine.entry(0x020490E0).native, &answer_7);
    EXPECT_EQ(mine.entry(0x02045318).native, nullptr);  // ScreenFade_IsActive: a port the registry lacks
    EXPECT_EQ(mine.entry(0x02000800).name, "Own_Routine");
    EXPECT_EQ(mine.entry(0x0201B4C4).name, "?");
    EXPECT_EQ(game.entry(0x0201B4C4).name, "GX_LoadBGPltt");
    EXPECT_NE(game.entry(0x02045318).native, nullptr);

    EXPECT_EQ(bare.entry(0x020490E0).kind, Kind::Native);
    EXPECT_EQ(bare.entry(0x020490E0).native, nullptr);
    EXPECT_EQ(bare.entry(0x02022BBC).native, game.entry(0x02022BBC).native);
    EXPECT_NE(bare.entry(0x02022BBC).native, nullptr);
    for (size_t i = 0; i < ext::table::overlay_natives.size(); ++i) {
        EXPECT_EQ(bare.overlay_port(i), nullptr);
        EXPECT_EQ(game.overlay_port(i), natives::find(ext::table::overlay_natives[i].native));
    }
    EXPECT_TRUE(std::ranges::equal(bare.trapped_addresses(), game.trapped_addresses()));
    EXPECT_TRUE(std::ranges::equal(mine.trapped_addresses(), game.trapped_addresses()));

    // A machine's calls go to its own registry's port.
    const SmallGame folder;
    auto rom = Rom::open(folder.content());
    ASSERT_TRUE(rom) << rom.error().message;
    Machine m(std::move(*rom), own);
    NoSubsystems none;
    EXPECT_EQ(ext::call(m, none, 0x020490E0, {}), 7u);
}

struct OfferingHook : Subsystems {
    std::vector<std::string> offered;
    std::optional<uint32_t> answer;
    std::optional<uint32_t> call(Machine&, uint32_t, std::string_view name, std::span<Arg>) override {
        offered.emplace_back(name);
        return answer;
    }
};

TEST(Dispatch, CallsAreServedOrInterpretedAndCounted) {
    ProgramMachine p;
    const uint32_t routines[] = {0x02044514, 0x0209F4CC, 0x02053EC4, 0x02000800, 0x0201B4C4};
    for (uint32_t a : routines) p.code(a, "add r0, r0, #100\nbx lr\n");
    // A native arm whose port is not built yet, while there is one.
    const ext::table::NativeRow* unbuilt = nullptr;
    for (const auto& r : ext::table::natives)
        if (!natives::find(r.native) && r.address >= 0x02000000 && r.address < 0x020FC000 && !unbuilt) unbuilt = &r;
    if (unbuilt) p.code(unbuilt->address, "add r0, r0, #100\nbx lr\n");
    // Sprite_DrawAll is served natively; with no sprites it calls one game routine between its passes.
    p.code(0x02049064, "bx lr\n");
    auto hook = std::make_unique<OfferingHook>();
    OfferingHook* h = hook.get();
    auto g = p.start(std::move(hook));
    Machine& m = g->machine;
    auto call = [&](uint32_t a) {
        std::vector<Arg> args = {Arg::of(1)};
        return ext::call(m, *g->subsystems, a, args);
    };

    h->answer = 55;
    EXPECT_EQ(call(0x02044514), 55u);  // served by the hook: nothing runs, nothing counted
    EXPECT_TRUE(m.calls_by_name.empty());
    h->answer = std::nullopt;
    EXPECT_EQ(call(0x02044514), 101u);
    EXPECT_EQ(h->offered, (std::vector<std::string>{"Gfx_GetBgScreenSize", "Gfx_GetBgScreenSize"}));

    EXPECT_EQ(call(0x0209F4CC), 101u);
    EXPECT_EQ(call(0x02053EC4), 101u);
    EXPECT_EQ(call(0x02000800), 101u);
    EXPECT_EQ(call(0x02000800), 101u);
    EXPECT_EQ(call(0x0201B4C4), 101u);
    // 0x020490E0 reaches the native of Sprite_DrawAll: its result, and no count under its name.
    EXPECT_EQ(call(0x020490E0), 0u);
    std::unordered_map<std::string, uint64_t> names = {
        {"Gfx_GetBgScreenSize", 1}, {"GameFlags_SetField0xc", 1}, {"GX_LoadBGPltt", 1},
        {"?", 3}};  // 0x02000800 twice, and the routine Sprite_DrawAll calls
    // A native whose port is not built runs the game's own routine.
    if (unbuilt) {
        EXPECT_EQ(call(unbuilt->address), 101u);
        ++names[std::string(unbuilt->name)];
    }

    EXPECT_EQ(m.calls_by_address, (std::unordered_map<uint32_t, uint64_t>{{0x0209F4CC, 1}}));
    EXPECT_EQ(m.calls_by_name, names);
    EXPECT_EQ(h->offered.size(), 2u);  // only Subsystem entries are offered
    EXPECT_TRUE(m.log.empty());
}

TEST(Dispatch, BuffersThroughTheDispatchPoint) {
    ProgramMachine p;
    p.code(0x02000800, "mov r1, #9\nstr r1, [r0, #4]\nmov r0, #0\nbx lr\n");
    auto g = p.start();
    Machine& m = g->machine;
    std::vector<Arg> args = {Arg::buffer({1u, 2u})};
    ext::call(m, *g->subsystems, 0x02000800, args);
    EXPECT_EQ(args[0].slots, (std::vector<std::optional<uint32_t>>{1u, 9u}));

    // Through the flows' interface as well.
    GameCx cx(m, *g->subsystems);
    std::vector<Arg> more = {Arg::buffer({std::nullopt})};
    cx.external(0x02000800, more);
    ASSERT_EQ(more[0].slots.size(), 1u);
    EXPECT_EQ(more[0].slots[0], 0u);
}

}  // namespace
}  // namespace vl::test
