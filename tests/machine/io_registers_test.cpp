#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "machine/ram.hpp"
#include "machine/virtual_rom.hpp"
#include "support/cartridge_files.hpp"
#include "support/game_folder.hpp"

namespace vl {
namespace {

constexpr uint64_t i64(int64_t v) { return uint64_t(v); }

void write64(Ram& r, uint32_t a, uint64_t v) {
    r.write(a, uint32_t(v), 4);
    r.write(a + 4, uint32_t(v >> 32), 4);
}
uint64_t read64(const Ram& r, uint32_t a) { return uint64_t(r.read(a, 4)) | uint64_t(r.read(a + 4, 4)) << 32; }

TEST(MathUnit, Division) {
    struct Case {
        uint8_t mode;
        uint64_t n, d, q, rem;
    };
    const int64_t min64 = std::numeric_limits<int64_t>::min();
    const Case cases[] = {
        {0, 7, i64(-2), i64(-3), 1},
        {0, 5, 0, ~0ull, 5},
        {0, i64(-5), 0, 1, i64(-5)},
        {0, 0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0},
        {0, 0x100000007ull, 0x500000002ull, 3, 1},  // only the low halves count
        {0, 0xFFFFFFF9u, 2, i64(-3), i64(-1)},      // -7 / 2 truncates toward zero
        {1, i64(-7), 0x12345678FFFFFFFEull, 3, i64(-1)},
        {1, 10, 0x100000000ull, ~0ull, 10},  // low half 0: division by zero
        {1, i64(min64), 0xFFFFFFFFu, i64(min64), 0},
        {1, i64(-20), 0, 1, i64(-20)},
        {3, 100, 7, 14, 2},
        {2, 1ull << 40, 1ull << 33, 128, 0},
        {2, 0x300000005ull, 0x100000000ull, 3, 5},
        {2, 10, 0, ~0ull, 10},
        {2, i64(min64), ~0ull, i64(min64), 0},
        {2, i64(-9), 4, i64(-2), i64(-1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " n " << std::hex << c.n << " d " << c.d);
        Ram r;
        r.write(0x04000280, c.mode, 2);
        write64(r, 0x04000290, c.n);
        write64(r, 0x04000298, c.d);
        EXPECT_EQ(read64(r, 0x040002A0), c.q);
        EXPECT_EQ(read64(r, 0x040002A8), c.rem);
    }
}

TEST(MathUnit, SquareRoot) {
    struct Case {
        bool wide;
        uint64_t p, root;
    };
    const Case cases[] = {
        {false, 0xFFFFFFFFu, 0xFFFF},
        {false, 0x100000010ull, 4},  // the upper half is ignored in 32-bit mode
        {true, ~0ull, 0xFFFFFFFFu},
        {true, 0, 0},
        {true, 0xFFFFFFFE00000001ull, 0xFFFFFFFFu},  // (2^32 - 1)^2
        {true, 0xFFFFFFFE00000000ull, 0xFFFFFFFEu},
        {true, (1ull << 52) + (1ull << 27), 1ull << 26},  // (2^26 + 1)^2 - 1: the estimate rounds up
        {true, 1ull << 62, 1ull << 31},
        {true, 24, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.p);
        Ram r;
        r.write(0x040002B0, c.wide ? 1 : 0, 2);
        write64(r, 0x040002B8, c.p);
        EXPECT_EQ(r.read(0x040002B4, 4), uint32_t(c.root));
    }
}

TEST(MathUnit, PartialReadsWrapAndBusyBitsReadZero) {
    Ram r;
    r.write(0x04000280, 0x80, 1);  // mode 0 with the busy bit as written
    r.write(0x04000290, 0x12345678, 4);
    r.write(0x04000298, 1, 4);
    r.write(0x040002B0, 0x81, 1);
    r.write(0x040002BC, 0xAABBCCDD, 4);
    EXPECT_EQ(r.read(0x04000280, 1), 0u);
    EXPECT_EQ(r.read(0x040002B0, 1), 1u);
    EXPECT_EQ(r.read(0x040002A2, 2), 0x1234u);
    EXPECT_EQ(r.read(0x040002BE, 4), 0x0000AABBu);  // 0x2BE, 0x2BF, then 0x280 and 0x281
    r.write(0x04000281, 0x77, 1);
    EXPECT_EQ(r.read(0x040002BF, 3), 0x7700AAu);
    // Results follow the parameters without any write to the control byte.
    r.write(0x04000298, 2, 4);
    EXPECT_EQ(r.read(0x040002A0, 4), 0x091A2B3Cu);
}

TEST(GeometryRegisters, Status) {
    Ram r;
    EXPECT_EQ(r.read(0x04000600, 4), 0x06000002u);
    r.write(0x04000603, 0x40, 1);
    EXPECT_EQ(r.read(0x04000600, 4), 0x46000002u);
    EXPECT_TRUE(r.gx_fifo_irq);
    EXPECT_EQ(r.read(0x04000602, 2), 0x4600u);
    r.gx.overflow = true;
    r.gx.box_result = false;
    EXPECT_EQ(r.read(0x04000600, 4), 0x46008000u);
    r.write(0x04000600, 0x3F000000, 4);  // reaches 0x603 with a value below 0x40
    EXPECT_FALSE(r.gx_fifo_irq);
    r.write(0x04000603, 0xC0, 1);
    EXPECT_TRUE(r.gx_fifo_irq);
    r.write(0x04000600, 0xFFFF, 2);  // does not reach 0x603: the flag stays
    EXPECT_TRUE(r.gx_fifo_irq);
    EXPECT_EQ(r.read(0x04000600, 4), 0xC6008000u);
}

TEST(GeometryRegisters, TestResultsAndMatrices) {
    Ram r;
    r.gx.pos_result = {1, -2, 3, -4};
    r.gx.vec_result = {-1, 2, -3};
    EXPECT_EQ(r.read(0x04000620, 4), 1u);
    EXPECT_EQ(r.read(0x04000624, 4), 0xFFFFFFFEu);
    EXPECT_EQ(r.read(0x0400062C, 4), 0xFFFFFFFCu);
    EXPECT_EQ(r.read(0x04000630, 4), 0x0002FFFFu);
    EXPECT_EQ(r.read(0x04000632, 2), 0x0002u);
    EXPECT_EQ(r.read(0x04000634, 4), 0x0000FFFDu);
    r.write(0x04000638, 0x12345678, 4);
    EXPECT_EQ(r.read(0x04000638, 4), 0x12345678u);  // plain bytes

    r.gx.pos = gx::identity();
    r.gx.pos[1][2] = 0.5;
    r.gx.pos[3][0] = -2.0 / 4096;
    r.gx.proj = gx::identity();
    for (int i = 0; i < 4; ++i) r.gx.proj[i][i] = 2.0;
    EXPECT_EQ(r.read(0x04000640 + 16 * 1 + 4 * 2, 4), 4096u);  // (1, 2) of pos x proj
    EXPECT_EQ(r.read(0x04000640 + 16 * 1 + 4 * 2 + 1, 1), 0x10u);
    EXPECT_EQ(r.read(0x04000640 + 16 * 3, 4), 0xFFFFFFFCu);  // -2/4096 scaled by 2
    EXPECT_EQ(r.read(0x04000640, 4), 8192u);

    struct Conv {
        double v;
        uint32_t word;
    };
    const Conv conv[] = {{0.5 / 4096, 1},  {-0.5 / 4096, 0xFFFFFFFFu}, {1e30, 0xFFFFFFFFu}, {-1e30, 0},
                         {std::nan(""), 0}, {1.25, 5120},              {-1.0 / 4096, 0xFFFFFFFFu}};
    for (const Conv& c : conv) {
        SCOPED_TRACE(c.v);
        r.gx.vec = gx::identity();
        r.gx.vec[1][2] = c.v;
        EXPECT_EQ(r.read(0x04000680 + 4 * 5, 4), c.word);  // word 5: row 1, column 2
    }
    EXPECT_EQ(r.read(0x04000680 + 4 * 8, 4), 4096u);  // (2, 2)
}

TEST(GeometryRegisters, CommandWrites) {
    Ram r;
    r.write(0x04000400, 0x10, 2);  // only stored
    EXPECT_TRUE(r.gx.cmd.empty());
    EXPECT_EQ(r.read(0x04000400, 2), 0x10u);
    r.gx.mode = 1;
    r.write(0x04000444, 0, 4);  // MTX_PUSH through its port
    EXPECT_EQ(r.gx.sp, 1u);
    EXPECT_FALSE(r.io.contains(0x04000444));
    r.write(0x04000440, 2, 4);  // MTX_MODE
    EXPECT_EQ(r.gx.mode, 2u);
    r.write(0x04000400, 0x10, 4);
    r.write(0x0400043C, 1, 4);
    EXPECT_EQ(r.gx.mode, 1u);
}

// Main RAM with a recognisable byte at every address.
void fill_main(Ram& r) {
    for (size_t i = 0; i < r.main.size(); ++i) r.main[i] = uint8_t(i * 13 + (i >> 8));
}

void program_dma(Ram& r, uint32_t n, uint32_t src, uint32_t dst, uint32_t control) {
    const uint32_t regs = 0x040000B0 + 12 * n;
    r.write(regs, src, 4);
    r.write(regs + 4, dst, 4);
    r.write(regs + 8, control, 4);
}

TEST(Dma, TransferModes) {
    struct Case {
        const char* what;
        uint32_t control;
        uint32_t src, dst;
        std::vector<std::pair<uint32_t, uint32_t>> expect;  // (guest address of a destination byte, source address)
        uint32_t untouched;                                 // a destination byte left alone
    };
    const uint32_t s = 0x02001000, d = 0x02100000;
    const Case cases[] = {
        {"32-bit increment", 0x84000004, s, d, {{d, s}, {d + 15, s + 15}}, d + 16},
        {"16-bit increment", 0x80000003, s, d, {{d, s}, {d + 5, s + 5}}, d + 6},
        {"destination decrement", 0x84200002, s, d, {{d, s}, {d - 4, s + 4}, {d - 1, s + 7}}, d + 4},
        {"destination fixed", 0x84400003, s, d, {{d, s + 8}, {d + 3, s + 11}}, d + 4},
        {"destination mode 3 increments", 0x84600002, s, d, {{d + 4, s + 4}}, d + 8},
        {"source decrement", 0x84800002, s, d, {{d, s}, {d + 4, s - 4}}, d + 8},
        {"source fixed", 0x85000003, s, d, {{d, s}, {d + 8, s}, {d + 11, s + 3}}, d + 12},
        {"source mode 3 fixed", 0x81800002, s, d, {{d, s}, {d + 2, s}}, d + 4},
        {"VBlank timing runs now", 0x8C000001, s, d, {{d + 3, s + 3}}, d + 4},
        {"repeat bit ignored", 0x86000001, s, d, {{d, s}}, d + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ram r;
        fill_main(r);
        const uint8_t before = r.u8(c.untouched);
        program_dma(r, 1, c.src, c.dst, c.control);
        for (const auto& [dst, src] : c.expect) EXPECT_EQ(r.u8(dst), r.u8(src)) << std::hex << dst;
        EXPECT_EQ(r.u8(c.untouched), before);
        EXPECT_EQ(r.read(0x040000B8 + 12, 4), c.control & 0x7FFFFFFF);
        EXPECT_EQ(r.read(0x040000B0 + 12, 4), c.src);  // the programmed registers stay
        EXPECT_EQ(r.read(0x040000B4 + 12, 4), c.dst);
        EXPECT_EQ(r.irq_request, 0u);
    }
}

TEST(Dma, GeometryFifoTimingAndDestination) {
    Ram r;
    // Eight MTX_MODE commands with their parameters; the last one leaves mode 2.
    for (uint32_t i = 0; i < 8; ++i) {
        r.write(0x02000000 + 8 * i, 0x10, 4);
        r.write(0x02000004 + 8 * i, i == 7 ? 2 : 1, 4);
    }
    program_dma(r, 0, 0x02000000, 0x02200000, 0xBC000010);
    EXPECT_EQ(r.gx.mode, 2u);
    EXPECT_TRUE(r.gx.cmd.empty());
    EXPECT_EQ(r.read(0x02200000, 4), 0u);  // nothing stored at the destination

    // 32-bit units to a geometry register go through it; 16-bit units only store bytes.
    Ram g;
    g.gx.mode = 1;
    g.write(0x02000000, 0x11, 4);
    program_dma(g, 3, 0x02000000, 0x04000400, 0x85400001);
    EXPECT_TRUE(g.gx.cmd.empty());
    EXPECT_EQ(g.gx.sp, 1u);
    EXPECT_FALSE(g.io.contains(0x04000400));
    program_dma(g, 3, 0x02000000, 0x04000400, 0x81400001);
    EXPECT_EQ(g.gx.sp, 1u);
    EXPECT_EQ(g.read(0x04000400, 2), 0x11u);

    // A 16-bit unit to the geometry FIFO is a word with a zero upper half.
    Ram h;
    h.write(0x02000000, 0x00030010, 4);  // two halfwords: 0x0010 (MTX_MODE), 0x0003
    program_dma(h, 2, 0x02000000, 0, 0xB8000002);
    EXPECT_EQ(h.gx.mode, 3u);
}

TEST(Dma, CountZeroMovesTheWholeRange) {
    Ram r;
    fill_main(r);
    r.main[r.main.size() - 2] = 0xAB;
    r.main[r.main.size() - 1] = 0xCD;
    // Source increments through 0x200000 halfwords (all of main RAM); the fixed destination keeps the last.
    program_dma(r, 0, 0x02000000, 0x027E0000, 0x80400000);
    EXPECT_EQ(r.read(0x027E0000, 2), 0xCDABu);
}

TEST(Dma, StartConditionsAndInterrupt) {
    Ram r;
    fill_main(r);
    const uint8_t kept = r.u8(0x02100004);
    // An enabled control word stored byte-wise starts nothing, nor do writes that stop short of it.
    r.set_u8(0x040000C4 + 3, 0xC4);
    r.write(0x040000BC, 0x02001000, 4);
    r.write(0x040000C0, 0x02100000, 4);
    EXPECT_NE(r.u8(0x02100000), r.u8(0x02001000));
    // A 16-bit write of the control word's lower half reaches it: the channel runs with the stored enable.
    r.write(0x040000C4, 0x0001, 2);
    EXPECT_EQ(r.read(0x02100000, 4), r.read(0x02001000, 4));
    EXPECT_EQ(r.u8(0x02100004), kept);  // one unit only
    EXPECT_EQ(r.irq_request, 1u << 9);
    EXPECT_EQ(r.read(0x040000C4, 4), 0x44000001u);
    // A disabled control word copies nothing and raises nothing.
    r.write(0x040000D4, 0x02002000, 4);
    r.write(0x040000D8, 0x02300000, 4);
    r.write(0x040000DC, 0x44000004, 4);
    EXPECT_NE(r.read(0x02300000, 4), r.read(0x02002000, 4));
    EXPECT_EQ(r.irq_request, 1u << 9);
}

TEST(Timer0, StartBit) {
    struct Case {
        uint32_t addr, value, size;
        bool started;
    };
    const Case cases[] = {
        {0x04000102, 0x80, 1, true},  {0x04000102, 0x00, 1, false},      {0x04000100, 0x00C30000, 4, true},
        {0x04000100, 0xFFFF, 2, false}, {0x04000101, 0x8000, 2, true},   {0x04000101, 0x800000, 4, false},
        {0x04000106, 0x80, 1, false},  // timer 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.addr << " " << c.value);
        Ram r;
        r.write(c.addr, c.value, c.size);
        EXPECT_EQ(r.timer0_started, c.started);
    }
    Ram r;
    r.write(0x04000102, 0x80, 1);
    r.write(0x04000102, 0x00, 1);
    EXPECT_TRUE(r.timer0_started);  // never cleared here
}

class CardBusTest : public testing::Test {
protected:
    void SetUp() override {
        test::CartridgeFiles()
            .region("low.bin", 0x8000, test::cart_pattern(0x8000, 0x400))
            .region("high.bin", 0x00FFF000, test::cart_pattern(0x00FFF000, 0x1000))
            .write(folder);
        ram.virtual_rom = VirtualRom::open(folder.content());
        ram.card.card_size = 0x1000000;
        ram.card.chip_id = 0x00000FC2;
    }

    void command(uint8_t c0, uint32_t addr, uint8_t length_code) {
        ram.write(0x040001A8, uint32_t(c0) | (addr >> 24) << 8 | ((addr >> 16) & 0xFF) << 16 | ((addr >> 8) & 0xFF) << 24, 4);
        ram.write(0x040001AC, addr & 0xFF, 4);
        ram.write(0x040001A4, 0x80000000u | uint32_t(length_code) << 24, 4);
    }

    std::vector<uint8_t> drain(uint32_t n) {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < n; i += 4) {
            const uint32_t w = ram.card.next_word();
            for (int k = 0; k < 4; ++k) out.push_back(uint8_t(w >> (8 * k)));
        }
        return out;
    }

    test::GameFolder folder;
    Ram ram;
};

TEST_F(CardBusTest, DataReads) {
    struct Case {
        uint32_t addr;
        uint8_t code;
        std::vector<std::pair<uint32_t, uint32_t>> pieces;  // (cartridge offset, length)
    };
    const Case cases[] = {
        {0x00000123, 1, {{0x8123, 0x200}}},
        {0x00FFFF00, 1, {{0x00FFFF00, 0x100}, {0x00FFF000, 0x100}}},
        {0x01000010, 7, {{0x8010, 4}}},  // wraps at the card size, then into the readable area
        {0x00008000, 2, {{0x8000, 0x400}}},
        {0x00007FFF, 7, {{0x81FF, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.addr);
        command(0xB7, c.addr, c.code);
        std::vector<uint8_t> want;
        for (const auto& [off, len] : c.pieces) {
            const auto part = ram.virtual_rom.read(off, len);
            want.insert(want.end(), part.begin(), part.end());
        }
        EXPECT_EQ(ram.card.data, want);
        EXPECT_EQ(drain(uint32_t(want.size())), want);
    }
    // The pattern really came from the files.
    command(0xB7, 0x123, 7);
    EXPECT_EQ(ram.card.data, test::cart_pattern(0x8123, 4));
}

TEST_F(CardBusTest, AppendedFilesAreReachedPastTheCardSize) {
    ram.card.card_size = 0x10000;
    command(0xB7, 0x00FFF010, 7);
    EXPECT_EQ(ram.card.data, std::vector<uint8_t>(4, 0));  // without a patch it wraps to the gap at 0xF010
    ram.virtual_rom.patched = {"a.bin"};
    ram.virtual_rom.patch_start = 0x00FFF000;
    command(0xB7, 0x00FFF010, 7);
    EXPECT_EQ(ram.card.data, test::cart_pattern(0x00FFF010, 4));
    command(0xB7, 0x00FE8010, 7);  // below the patch start it still wraps
    EXPECT_EQ(ram.card.data, test::cart_pattern(0x8010, 4));
}

TEST_F(CardBusTest, OtherCommandsAndTheDataPort) {
    command(0xB8, 0, 7);
    EXPECT_EQ(ram.card.next_word(), 0x00000FC2u);
    EXPECT_EQ(ram.card.next_word(), 0xFFFFFFFFu);  // past the end
    command(0xB8, 0, 1);
    EXPECT_EQ(ram.card.data.size(), 0x200u);
    EXPECT_EQ(ram.card.data[0x1FC], 0xC2);
    command(0x9F, 0, 1);
    EXPECT_EQ(ram.card.data, std::vector<uint8_t>(0x200, 0xFF));
    command(0xB7, 0x8000, 0);
    EXPECT_TRUE(ram.card.data.empty());
    EXPECT_EQ(ram.card.next_word(), 0xFFFFFFFFu);
    EXPECT_EQ(ram.card.pos, 4u);  // grows past the end too
}

TEST_F(CardBusTest, RomctrlStatusAndStart) {
    ram.set_u8(0x040001A4, 0x12);
    ram.set_u8(0x040001A5, 0x34);
    ram.set_u8(0x040001A6, 0xFF);
    EXPECT_EQ(ram.read(0x040001A4, 4), 0x007F3412u);
    command(0xB7, 0x8000, 7);
    EXPECT_EQ(ram.read(0x040001A4, 4), 0x87000000u | 0x00800000u);
    EXPECT_EQ(ram.read(0x040001A6, 2), 0x8780u);
    EXPECT_EQ(ram.read(0x040001A7, 1), 0x87u);
    EXPECT_EQ(ram.read(0x040001A5, 3), 0x870000u);  // plain bytes from the middle byte
    ram.card.next_word();
    EXPECT_EQ(ram.read(0x040001A4, 4), 0x07000000u);

    // Writes that leave bit 7 of 0x040001A7 clear, or stop short of it, start nothing.
    command(0xB8, 0, 7);
    ram.write(0x040001A4, 0x00000000, 2);
    ram.write(0x040001A7, 0x07, 1);
    EXPECT_EQ(ram.card.pos, 0u);
    ram.write(0x040001A6, 0x8100, 2);  // reaches 0x040001A7 with bit 7 set: a new transfer
    EXPECT_EQ(ram.card.data.size(), 0x200u);
    // A plain byte store starts nothing.
    ram.card.next_word();
    ram.set_u8(0x040001A7, 0x87);
    EXPECT_EQ(ram.card.pos, 4u);
}

}  // namespace
}  // namespace vl
