/*
 * Checks the port groups and the dispatch table against each other from both sides: a port must be
 * named by some row, and a row without a port must still reach the game's code and be counted
 * there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "machine/ext.hpp"
#include "machine/ext_table.hpp"
#include "natives/ports.hpp"
#include "support/native_rig.hpp"

namespace vl::test {
namespace {

// A port whose name the dispatch table does not give would never run: its address would quietly fall back to
// the game's code.
TEST(NativePorts, EveryPortServesARowOfTheDispatchTable) {
    // A new group has to be added here by hand, or its ports go unchecked. Deduction of the array
    // type also needs the groups to share one type.
    const std::array groups = {natives::memory_ports, natives::oam_ports,   natives::matrix_ports,
                               natives::overlay_ports, natives::text_ports, natives::speaker_ports,
                               natives::voice_ports,  natives::clock_ports, natives::flags_ports,
                               natives::screen_ports, natives::main_state_ports, natives::hooks_ports,
                               natives::maps_ports};
    for (const auto& group : groups) {
        for (const natives::Port& p : group) {
            const bool listed =
                std::any_of(ext::table::natives.begin(), ext::table::natives.end(),
                            [&](const auto& row) { return row.native == p.name; }) ||
                std::any_of(ext::table::overlay_natives.begin(), ext::table::overlay_natives.end(),
                            [&](const auto& row) { return row.native == p.name; });
            EXPECT_TRUE(listed) << p.name;
            EXPECT_NE(p.fn, nullptr) << p.name;
        }
    }
}

TEST(NativePorts, AddressesWithoutAPortRunTheGamesCode) {
    NativeRig rig;
    std::vector<const ext::table::NativeRow*> unbuilt;
    for (const auto& row : ext::table::natives) {
        if (natives::find(row.native) != nullptr || row.address < 0x02000000) continue;
        unbuilt.push_back(&row);
        rig.returns(row.address, 0xFA11);
    }
    rig.start();
    for (const auto* row : unbuilt) {
        EXPECT_EQ(rig.call(row->address, {1, 2}), 0xFA11u) << row->name;
        // The lookup creates a missing entry as 0, so an uncounted call fails here too. Two
        // unported rows of the same name would also fail, since the second would find a count of
        // 2.
        EXPECT_EQ(rig.machine().calls_by_name[std::string(row->name)], 1u) << row->name;
    }
}

}  // namespace
}  // namespace vl::test
