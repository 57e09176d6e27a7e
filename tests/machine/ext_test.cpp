#include "machine/ext.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "game/game_cx.hpp"
#include "machine/ext_table.hpp"
#include "machine/machine.hpp"
#include "natives/ports.hpp"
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const ext::Entry e = ext::entry(c.address);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.group, c.group);
        EXPECT_EQ(e.flag, c.flag);
    }
}

TEST(Dispatch, TrappedAddresses) {
    const auto list = ext::trapped_addresses();
    EXPECT_EQ(list.size(), 234u);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
    EXPECT_LE(list.back(), 0x020FBFFFu);
    for (uint32_t absent : {0x02041DE0u, 0x02041E1Cu, 0x02084ED4u, 0x0209F4CCu, 0x02053EC4u})
        EXPECT_FALSE(std::binary_search(list.begin(), list.end(), absent)) << std::hex << absent;
    for (uint32_t present : {0x01FF8000u, 0x02013DE8u, 0x02044514u, 0x020EFA50u})
        EXPECT_TRUE(std::binary_search(list.begin(), list.end(), present)) << std::hex << present;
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
