/*
 * Checks the lookup from a routine's address to its name, and the list of addresses that goes with
 * it. A name is found only at the exact address: 0x02089E04 has one, while one byte further or
 * four bytes back has none.
 */
#include "flow/addr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>

namespace vl::flow::addr {
namespace {

TEST(RoutineNames, ExactAddressesOnly) {
    struct Case {
        uint32_t address;
        std::optional<std::string_view> name;
    };
    const Case cases[] = {
        {0x02089E04, "Screen_Run"},
        {0x02089E05, std::nullopt},
        {0x02089E00, std::nullopt},
        {0x0203FB20, std::nullopt},
        {0x0204B0C0, "Mod204af08_RunGameStateMachine"},
        {0x0201B4C4, "GX_LoadBGPltt"},
        {0x020FB65C, "GameState_UpdateProgressUnlocks"},
        {0x0202CB10, "memset"},
        {0x00000000, std::nullopt},
        {0xFFFFFFFF, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(name(c.address), c.name) << std::hex << c.address;
}

// is_sorted lets equal neighbours pass, so adjacent_find rules out duplicates. An entry added to
// or dropped from the list changes the count expected here.
TEST(RoutineNames, AddressListHoldsExactlyTheTableKeys) {
    const auto list = addresses();
    EXPECT_EQ(list.size(), 275u);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
    for (uint32_t a : list) {
        EXPECT_TRUE(name(a)) << std::hex << a;
        EXPECT_EQ(a & 3, 0u) << std::hex << a;
    }
}

}  // namespace
}  // namespace vl::flow::addr
