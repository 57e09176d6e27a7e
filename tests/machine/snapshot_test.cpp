/*
 * Checks that a RAM snapshot can report what changed since it was taken and can put the old
 * contents back. The tests fill a Ram, take a snapshot, change memory through stores or directly
 * in the VRAM banks, then compare or restore. A comparison needs the Ram and the earlier snapshot,
 * because differences are found between those two and not logged as stores happen. Restoring
 * covers memory contents and some device state, while traps, the cartridge and a few flags keep
 * their current values.
 */
#include "machine/snapshot.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "machine/ram.hpp"

namespace vl::test {
namespace {

// Maps bank C (index 2) at 0x06000000 so that CPU stores reach it.
void map_bank_c(Ram& ram) { ram.set_u8(0x04000242, 0x81); }

TEST(RamSnapshot, RestoreRightAfterTheSnapshotChangesNothing) {
    Ram ram;
    ram.set_u8(0x02100000, 5);
    const RamSnapshot s = ram.snapshot();
    ram.restore(s);
    EXPECT_EQ(ram.u8(0x02100000), 5);
    EXPECT_TRUE(ram.differences(s, 0, 0).empty());
}

TEST(RamSnapshot, DifferencesInRegionOrder) {
    struct Case {
        std::string name;
        std::function<void(Ram&)> change;
        // Addresses from lo up to but not including hi are left out of the comparison; equal
        // bounds leave nothing out.
        uint32_t lo = 0, hi = 0;
        // An entry holds the region name, the lowest differing address and the number of differing
        // bytes. For VRAM the middle value is the bank index instead of an address.
        std::vector<RamDifference> want;
    };
    const Case cases[] = {
        {"one byte of main RAM", [](Ram& r) { r.set_u8(0x02100000, 1); }, 0, 0, {{"main", 0x02100000, 1}}},
        {"main RAM inside the window", [](Ram& r) { r.set_u8(0x02100000, 1); }, 0x02100000, 0x02100001, {}},
        {"DTCM inside the window", [](Ram& r) { r.set_u8(0x027E1000, 1); }, 0x027E0000, 0x027E2000, {}},
        {"DTCM with an empty window", [](Ram& r) { r.set_u8(0x027E1000, 1); }, 0x027E1000, 0x027E1000,
         {{"dtcm", 0x027E1000, 1}}},
        {"the window applies to every region alike",
         [](Ram& r) {
             // The window covers 0x01FF8010 alone, so only the byte at 0x01FF8020 is reported,
             // with a count of 1.
             r.set_u8(0x01FF8010, 1);
             r.set_u8(0x01FF8020, 1);
         },
         0x01FF8010, 0x01FF8011, {{"itcm", 0x01FF8020, 1}}},
        {"palette and OAM after the TCMs",
         [](Ram& r) {
             // The stores run from OAM back to main RAM, so the expected order can only come from
             // the regions themselves.
             r.set_u8(0x07000004, 1);
             r.set_u8(0x05000002, 1);
             r.set_u8(0x05000003, 1);
             r.set_u8(0x02000010, 1);
         },
         0, 0, {{"main", 0x02000010, 1}, {"pal", 0x05000002, 2}, {"oam", 0x07000004, 1}}},
        {"VRAM banks by index, after the byte regions and before the IO bytes",
         [](Ram& r) {
             // The banks are written directly, without mapping them first. Bank 2 differs at
             // offsets 0 and 9, which counts as 2 bytes and not as the span between them.
             r.vram.banks[4][7] = 1;
             r.vram.banks[2][0] = 1;
             r.vram.banks[2][9] = 1;
             r.set_u8(0x04000300, 9);
             r.set_u8(0x02000000, 1);
         },
         0, 0, {{"main", 0x02000000, 1}, {"vram", 2, 2}, {"vram", 4, 1}, {"io", 0x04000300, 1}}},
        {"an IO byte new and one changed count once each",
         [](Ram& r) {
             r.set_u8(0x04000500, 2);  // held before as 1
             // Storing 0 still adds an entry, and its presence alone counts as a difference.
             // Together with 0x04000500 going from 1 to 2 that makes 2, reported at the lower
             // address.
             r.set_u8(0x04000410, 0);  // not held before
         },
         0, 0, {{"io", 0x04000410, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ram ram;
        ram.set_u8(0x04000500, 1);
        const RamSnapshot s = ram.snapshot();
        c.change(ram);
        EXPECT_EQ(ram.differences(s, c.lo, c.hi), c.want);
        ram.restore(s);
        // An empty window is used here so that a byte the case's own window hides would still show
        // up if it was not restored.
        EXPECT_TRUE(ram.differences(s, 0, 0).empty());
    }
}

TEST(RamSnapshot, RestoreLeavesTrapsCartridgeAndFlagsAlone) {
    Ram ram;
    // The mapping must come before the store, and before the snapshot, so that the same bank is
    // reachable again when 0x06000000 is read after the restore.
    map_bank_c(ram);
    ram.write(0x06000000, 0x1234, 2);
    ram.gx.mode = 1;
    ram.irq_request = 4;
    const RamSnapshot s = ram.snapshot();
    const std::vector<uint8_t> main_before = ram.main;

    ram.set_u8(0x02000000, 0x77);
    ram.write(0x06000000, 0x9999, 2);
    ram.gx.mode = 3;
    ram.irq_request = 1;
    ram.set_u8(0x04000600, 1);
    ram.set_trap(0x02001000);
    ram.card.chip_id = 0x3FC2;
    ram.timer0_started = true;
    ram.gx_fifo_irq = true;
    const uint8_t* main_buffer = ram.main.data();

    ram.restore(s);
    EXPECT_EQ(ram.main, main_before);
    EXPECT_EQ(ram.main.data(), main_buffer);  // the buffer stays where it was
    EXPECT_EQ(ram.read(0x06000000, 2), 0x1234u);
    EXPECT_EQ(ram.gx.mode, 1u);
    EXPECT_EQ(ram.irq_request, 4u);
    // The entry is removed, not set to zero, because it did not exist when the snapshot was taken.
    EXPECT_FALSE(ram.io.contains(0x04000600));
    EXPECT_TRUE(ram.trapped(0x02001000));
    EXPECT_EQ(ram.card.chip_id, 0x3FC2u);
    EXPECT_TRUE(ram.timer0_started);
    EXPECT_TRUE(ram.gx_fifo_irq);
}

TEST(RamSnapshot, IsAValueThatCanBeRestoredAgain) {
    Ram ram;
    const RamSnapshot s = ram.snapshot();
    for (int i = 0; i < 2; ++i) {
        // The values are 1 and then 2, so both passes differ from the snapshot's 0 and the second
        // restore has real work to do.
        ram.set_u8(0x02200000, uint8_t(i + 1));
        EXPECT_EQ(ram.differences(s, 0, 0), (std::vector<RamDifference>{{"main", 0x02200000, 1}}));
        ram.restore(s);
        EXPECT_EQ(ram.u8(0x02200000), 0);
    }
}

TEST(RamSnapshot, RestoringADisplayCopySnapshotIsABrokenInvariant) {
    Ram ram;
    const RamSnapshot s = ram.display_copy().snapshot();
    EXPECT_THROW(ram.restore(s), BrokenInvariant);
}

}  // namespace
}  // namespace vl::test
