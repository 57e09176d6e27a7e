/*
 * Checks that RamBus and the Ram it wraps give one view of guest memory: a store through the bus
 * reads back through both, and state set in Ram shows on the bus. The tests cover the address
 * rules for stores, the card data port, the interrupt line and traps, and the last one exercises
 * the word store of Ram itself.
 */
#include "machine/ram_bus.hpp"

#include <gtest/gtest.h>

namespace vl {
namespace {

TEST(RamBus, WordAccessesFollowTheCoreRules) {
    Ram ram;
    RamBus bus(ram);
    struct Case {
        uint32_t address;
        bool stored;
        uint32_t back;  // what a read through Ram gives afterwards
    };
    const Case cases[] = {
        {0x02000000, true, 0x11223344},
        {0x023FFFFC, true, 0x11223344},
        {0x02000002, true, 0x11223344},  // no alignment
        {0x027E3FFC, true, 0x11223344},  // DTCM
        {0x027FFE00, true, 0x11223344},  // the main RAM mirror goes through Ram
        {0x04000208, true, 0x11223344},
        {0x00FFFFFC, false, 0},
        {0x00000010, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // A refused store answers false, and the address still reads 0 both ways.
        EXPECT_EQ(bus.w32(c.address, 0x11223344), c.stored);
        EXPECT_EQ(ram.read(c.address, 4), c.back);
        EXPECT_EQ(bus.r32(c.address), c.back);
    }
    bus.w8(0x02000010, 0xAB);
    bus.w16(0x027E0010, 0xBEEF);
    EXPECT_EQ(ram.u8(0x02000010), 0xAB);
    EXPECT_EQ(bus.r16(0x027E0010), 0xBEEFu);
    EXPECT_EQ(bus.r8(0x027E0011), 0xBEu);
}

TEST(RamBus, CardDataPortReadsTheTransfer) {
    Ram ram;
    ram.card.data = {1, 2, 3, 4, 5, 6};
    RamBus bus(ram);
    EXPECT_EQ(bus.r32(RamBus::card_data_port), 0x04030201u);
    // The second word has only bytes 5 and 6 left and is filled up with 0xFF; pos still moves by 4
    // for each read, to 12 after three.
    EXPECT_EQ(bus.r32(RamBus::card_data_port), 0xFFFF0605u);
    EXPECT_EQ(bus.r32(RamBus::card_data_port), 0xFFFFFFFFu);
    EXPECT_EQ(ram.card.pos, 12u);
}

TEST(RamBus, InterruptLineAndTraps) {
    Ram ram;
    RamBus bus(ram);
    EXPECT_FALSE(bus.irq_pending());
    ram.gx_fifo_irq = true;
    EXPECT_FALSE(bus.irq_pending());  // IE bit 21 clear
    ram.write(0x04000210, 1u << 21, 4);
    EXPECT_TRUE(bus.irq_pending());
    ram.gx_fifo_irq = false;
    // Bit 8 is not enabled in IE, yet a request there raises the line: irq_request is not masked
    // the way the FIFO interrupt is.
    ram.irq_request = 1u << 8;
    EXPECT_TRUE(bus.irq_pending());

    ram.set_trap(0x0201E88D);
    ram.set_trap(0x01FF8000);
    ram.set_trap(0x02400100);
    EXPECT_TRUE(bus.trapped(0x0201E88C));
    EXPECT_TRUE(bus.trapped(0x01FF8000));
    EXPECT_TRUE(bus.trapped(0x02400100));
    EXPECT_FALSE(bus.trapped(0x02000100));
}

TEST(Ram, WordStoreOfTheNativesDropsWhatTheCoreRefuses) {
    Ram ram;
    ram.w32(0x02000001, 0xA1B2C3D4);
    ram.w32(0x027E0000, 0x01020304);
    ram.w32(0x04000208, 1);
    ram.w32(0x00000010, 0x55);
    EXPECT_EQ(ram.read(0x02000001, 4), 0xA1B2C3D4u);
    EXPECT_EQ(ram.read(0x027E0000, 4), 0x01020304u);
    EXPECT_EQ(ram.read(0x04000208, 4), 1u);
    EXPECT_EQ(ram.read(0x00000010, 4), 0u);
}

}  // namespace
}  // namespace vl
