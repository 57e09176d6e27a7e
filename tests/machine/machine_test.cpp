#include "machine/machine.hpp"

#include <gtest/gtest.h>

#include "machine/cx.hpp"
#include "support/game_fixture.hpp"
#include "support/game_folder.hpp"
#include "support/image_builder.hpp"

namespace vl {
namespace {

using test::GameFolder;

Machine machine_of(const GameFolder& g) {
    auto rom = Rom::open(g.content());
    EXPECT_TRUE(rom) << rom.error().message;
    return Machine(std::move(*rom));
}

// A folder with a small static image at 0x02000000 whose five start-up routines return at once.
struct SmallGame : GameFolder {
    SmallGame() {
        test::ImageBuilder image(0x02000000, 0x100);
        image.word(0x02000010, 0x0203DAF4);
        for (uint32_t routine : {0x02034A08u, 0x02000B60u, 0x02031BA0u, 0x0203D8B0u, 0x0203D8F4u})
            image.word(routine, 0xE12FFF1E);  // bx lr
        static_image(image.base(), image.image());
    }
};

TEST(Machine, StartValues) {
    const SmallGame g;
    const Machine m = machine_of(g);
    EXPECT_EQ(m.ticks, 0u);
    EXPECT_EQ(m.next_vblank, 8753u);
    EXPECT_EQ(m.fine, 0u);
    EXPECT_EQ(m.nested_sp, 0x027E3778u);
    EXPECT_EQ(m.budget, 4'000'000'000ull);
    EXPECT_EQ(m.save, std::vector<uint8_t>(0x80000, 0xFF));
    EXPECT_FALSE(m.save_dirty);
    EXPECT_EQ(m.rtc, (std::array<uint32_t, 7>{0, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(m.chip_id, 0u);
    EXPECT_EQ(m.irq_depth, 0u);
    EXPECT_EQ(m.native_depth, 0u);
    EXPECT_EQ(m.frames, 0u);
    EXPECT_EQ(m.capture, 0u);
    EXPECT_FALSE(m.stop_at);
    EXPECT_FALSE(m.r1_override);
    EXPECT_FALSE(m.os_tick_base);
    EXPECT_FALSE(m.asleep);
    EXPECT_TRUE(m.log.empty() && m.notes.empty() && m.call_chain.empty() && m.loaded_overlays.empty());
    EXPECT_TRUE(m.snd7.queue.empty());
    EXPECT_FALSE(m.mic.wanted);
    // The program image is loaded into RAM and stays readable through lit.
    EXPECT_EQ(m.ram.u32(0x02000010), 0x0203DAF4u);
    EXPECT_EQ(m.lit(0x02000010), 0x0203DAF4u);
    EXPECT_THROW(m.lit(0x02040000), BrokenInvariant);  // past the last start-up stub
}

TEST(Machine, Charge) {
    struct Case {
        const char* name;
        uint64_t ticks, fine, next_vblank;
        uint32_t irq_depth;
        uint64_t n;
        uint64_t want_ticks, want_fine, want_next;
    };
    const Case cases[] = {
        {"84 stay fine", 0, 0, 8753, 0, 84, 0, 84, 8753},
        {"one more makes a tick", 0, 84, 8753, 0, 1, 1, 0, 8753},
        {"whole ticks and a rest", 10, 5, 8753, 0, 85 * 3 + 7, 13, 12, 8753},
        {"reaching the VBlank moves it", 8752, 0, 8753, 0, 85, 8753, 0, 17506},
        {"two VBlanks away moves it once", 0, 0, 8753, 0, 85 * 20000, 20000, 0, 17506},
        {"inside interrupt delivery it stays", 8752, 0, 8753, 1, 85 * 10, 8762, 0, 8753},
        {"nothing charged still catches up", 9000, 0, 8753, 0, 0, 9000, 0, 17506},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SmallGame g;
        Machine m = machine_of(g);
        m.ticks = c.ticks;
        m.fine = c.fine;
        m.next_vblank = c.next_vblank;
        m.irq_depth = c.irq_depth;
        charge(m, c.n);
        EXPECT_EQ(m.ticks, c.want_ticks);
        EXPECT_EQ(m.fine, c.want_fine);
        EXPECT_EQ(m.next_vblank, c.want_next);
    }
}

TEST(Game, PowerOnHeaderCases) {
    struct Case {
        const char* name;
        std::optional<size_t> header_size;  // none: no header file
        uint8_t capacity;
        uint32_t chip_id, card_size;
    };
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
    EXPECT_TRUE(game.machine.log.empty());
    EXPECT_EQ(fx.ram().card.chip_id, 0x3FC2u);
}

TEST(GameCx, Operations) {
    const SmallGame g;
    Game game(machine_of(g));
    GameCx cx(game.machine, *game.subsystems);

    cx.store(0x02000020, 0xA1B2C3D4, 4);
    EXPECT_EQ(cx.load(0x02000020, 4), 0xA1B2C3D4u);
    EXPECT_EQ(cx.load(0x02000021, 2), 0xB2C3u);
    EXPECT_EQ(cx.load(0x02000023, 1), 0xA1u);
    cx.store(0x02000020, std::nullopt, 4);
    EXPECT_EQ(cx.load(0x02000020, 4), 0xA1B2C3D4u);
    cx.store(0x04000240, 0x81, 1);  // IO stores act as the game's own
    EXPECT_EQ(game.machine.ram.vram.mappings[0], Mapping::cpu(0x06000000));

    EXPECT_EQ(cx.leave(0x02001000, 7u, {}), 7u);
    EXPECT_EQ(cx.leave(0x02001000, std::nullopt, {}), 0u);
    const Alternative alts[] = {{1, 0x02001000}, {2, 0x02002000}};
    EXPECT_TRUE(cx.pick(true, alts));
    EXPECT_FALSE(cx.pick(false, alts));
    EXPECT_FALSE(cx.pick(std::nullopt, alts));

    cx.not_ported("Scene step 3 without a port");
    EXPECT_EQ(game.machine.notes, (std::vector<std::string>{"Scene step 3 without a port"}));
}

TEST(Subsystems, NoSubsystemsDeclines) {
    const SmallGame g;
    Machine m = machine_of(g);
    NoSubsystems none;
    std::vector<ext::Arg> args = {ext::Arg::of(5)};
    EXPECT_FALSE(none.call(m, 0x02001000, "Scene_Run", args));
}

}  // namespace
}  // namespace vl
