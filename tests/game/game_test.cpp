/*
 * Checks what power_on leaves in memory, and then the operations GameCx offers on the same
 * machine. The tests start from a small game folder that is opened as a Rom, assembled into a
 * Machine and handed to a Game, so a header file goes into the folder before the machine is built.
 * Results are read back through the machine's Ram, log and notes. GameCx works on the Game's own
 * machine, which is why its stores show up in game.machine.
 */
#include "game/game.hpp"

#include <gtest/gtest.h>

#include "game/assemble.hpp"
#include "game/game_cx.hpp"
#include "support/game_fixture.hpp"
#include "support/game_folder.hpp"
#include "support/image_builder.hpp"

namespace vl {
namespace {

using test::GameFolder;
using test::SmallGame;

Machine machine_of(const GameFolder& g) {
    auto rom = Rom::open(g.content());
    EXPECT_TRUE(rom) << rom.error().message;
    return assemble::machine(std::move(*rom));
}

TEST(Game, PowerOnHeaderCases) {
    struct Case {
        const char* name;
        std::optional<size_t> header_size;  // none: no header file
        uint8_t capacity;
        uint32_t chip_id, card_size;
    };
    // The card size is 0x20000 shifted left by the capacity in 32 bits; the chip id is 0xC2 with
    // the size in MiB less one above its low byte. Capacity 9 gives 0x4000000, or 64 MiB, hence
    // the 0x3F in 0x3FC2. At capacity 15 the size wraps to 0 while the id still holds 0xFFF.
    const Case cases[] = {
        {"capacity 9", 0x4000, 9, 0x3FC2, 0x4000000},
        {"capacity 0", 0x200, 0, 0xC2, 0x20000},
        {"capacity 14", 0x200, 14, 0x7FFC2, 0x80000000},
        {"capacity 15 wraps the size", 0x200, 15, 0xFFFC2, 0},
        {"capacity 31", 0x200, 31, 0xC2, 0},
        {"capacity 32 shifts by 0", 0x200, 32, 0xC2, 0},
        {"capacity 41 shifts by 9", 0x200, 41, 0x3FC2, 0},
        {"21 bytes", 21, 9, 0x3FC2, 0x4000000},
        {"20 bytes", 20, 9, 0xC2, 0},
        {"empty header", 0, 9, 0xC2, 0},
        {"no header", std::nullopt, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallGame g;
        std::vector<uint8_t> header;
        if (c.header_size) {
            // The capacity is byte 20, so 21 bytes still hold it and 20 do not. A missing capacity
            // gives card size 0, unlike a stored 0, which gives 0x20000.
            header = test::cartridge_header(*c.header_size, c.capacity);
            g.content_file("fs/header.bin", header);
        }
        Game game(machine_of(g));
        Ram& ram = game.machine.ram;
        ram.set_u32(0x023FFF9C, 0xFFFFFFFF);  // the boot word must be written, not merely left zero
        ram.set_u8(0x027FFE00 + 0x170, 0xEE);  // just past the copied header

        EXPECT_TRUE(game.power_on().empty());
        EXPECT_EQ(game.machine.chip_id, c.chip_id);
        EXPECT_EQ(ram.card.chip_id, c.chip_id);
        EXPECT_EQ(ram.card.card_size, c.card_size);

        const size_t copied = std::min<size_t>(header.size(), 0x170);
        for (size_t i = 0; i < copied; ++i) ASSERT_EQ(ram.u8(0x027FFE00 + uint32_t(i)), header[i]) << i;
        // A short or absent header must not leave stale data right behind the copied bytes.
        if (copied < 0x170) {
            EXPECT_EQ(ram.u8(0x027FFE00 + uint32_t(copied)), 0);
        }
        EXPECT_EQ(ram.u8(0x027FFE00 + 0x170), 0xEE);

        EXPECT_EQ(ram.read(0x027FFC40, 2), 1u);
        EXPECT_EQ(ram.u32(0x027FF800), c.chip_id);
        EXPECT_EQ(ram.u32(0x027FFC00), c.chip_id);
        EXPECT_EQ(ram.u32(0x023FFF9C), 0u);
        EXPECT_EQ(ram.u32(0x027E3FFC), 0x01FF80D0u);
        EXPECT_EQ(ram.dtcm[0x3FFC], 0xD0);  // the vector word lives in DTCM
    }
}

TEST(Game, PowerOnHandsOverTheLog) {
    test::ImageBuilder image(0x02000000, 0x20);
    test::GameFixture fx(image, [](GameFolder& g) { g.content_file("fs/header.bin", test::cartridge_header(0x200, 9)); });
    Game& game = fx.game;
    game.machine.log = {"fault a", "fault b"};
    EXPECT_EQ(game.power_on(), (std::vector<std::string>{"fault a", "fault b"}));
    // The log is moved out, not copied, so the same lines are not reported twice.
    EXPECT_TRUE(game.machine.log.empty());
    EXPECT_EQ(fx.ram().card.chip_id, 0x3FC2u);
}

TEST(GameCx, Operations) {
    const SmallGame g;
    Game game(machine_of(g));
    GameCx cx(game.machine, *game.subsystems);

    cx.store(0x02000020, 0xA1B2C3D4, 4);
    EXPECT_EQ(cx.load(0x02000020, 4), 0xA1B2C3D4u);
    // Unaligned loads are not rounded down: the bytes from 0x02000020 are D4 C3 B2 A1, so two
    // bytes from 0x21 read 0xB2C3.
    EXPECT_EQ(cx.load(0x02000021, 2), 0xB2C3u);
    EXPECT_EQ(cx.load(0x02000023, 1), 0xA1u);
    // Storing an unknown value leaves the old bytes in place.
    cx.store(0x02000020, std::nullopt, 4);
    EXPECT_EQ(cx.load(0x02000020, 4), 0xA1B2C3D4u);
    cx.store(0x04000240, 0x81, 1);  // IO stores act as the game's own
    EXPECT_EQ(game.machine.ram.vram.mappings[0], Mapping::cpu(0x06000000));

    EXPECT_EQ(cx.leave(0x02001000, 7u, {}), 7u);
    EXPECT_EQ(cx.leave(0x02001000, std::nullopt, {}), 0u);
    const Alternative alts[] = {{1, 0x02001000}, {2, 0x02002000}};
    EXPECT_TRUE(cx.pick(true, alts));
    EXPECT_FALSE(cx.pick(false, alts));
    // An unknown condition counts as not taken.
    EXPECT_FALSE(cx.pick(std::nullopt, alts));

    cx.not_ported("Scene step 3 without a port");
    EXPECT_EQ(game.machine.notes, (std::vector<std::string>{"Scene step 3 without a port"}));
}

}  // namespace
}  // namespace vl
