/*
 * Runs the memory, interrupt, DMA and decompression natives over a small machine and compares
 * results, bytes left in RAM and instructions charged. Literal words have to be in the image
 * before the machine starts; registers and input data are written afterwards, then the native is
 * called directly and its charge read as a difference of the instruction counter. Block operations
 * and LZ8 streams are driven by parameter tables, while fixtures set up the interrupt tables and
 * DMA registers. The expected charges are sums per halfword, line, token or source, so they also
 * pin down how many steps a native counted. The last test checks that code overwritten by natives
 * is decoded anew.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "game/assemble.hpp"
#include "machine/interp.hpp"
#include "natives/memory.hpp"
#include "natives/ports.hpp"
#include "natives/mem_rig.hpp"
#include "support/lz_encode.hpp"

namespace vl::test {
namespace {

using natives::Port;
namespace lit = natives::memory_lit;

// Far enough apart that the source and destination backgrounds, 0x40 bytes each, do not meet.
constexpr uint32_t src_at = 0x02301000, dst_at = 0x02302000;

// Every memory native reaches the dispatch table by its port name.
TEST(MemoryNatives, EveryPortIsFoundByItsName) {
    for (const char* name : {"mi_dma_set_parameters", "mi_uncompress_backward", "mi_fifo_callback", "mi_cpu_clear16",
                             "mi_cpu_copy16", "mi_cpu_send32", "mi_cpu_clear_fast", "mi_uncompress_lz8",
                             "os_set_irq_function", "os_get_irq_function", "osi_enter_dma_callback",
                             "os_enable_irq_mask", "os_reset_request_irq_mask", "dc_invalidate_range",
                             "dc_flush_range", "mem_copy_bytes", "memset", "strncmp", "libc_bzero", "ll_sdiv",
                             "s32_div_f"})
        EXPECT_NE(natives::find(name), nullptr) << name;
    // The same native must also be reachable by routine address through the assembled registry,
    // not just by its port name.
    EXPECT_EQ(ext::Dispatch(assemble::registry()).entry(0x0202CB10).native, &natives::native_memset);
}

// One row: the native, its arguments, the bytes placed before, the bytes expected after (at one address),
// r0 and the instructions charged.
struct BlockRow {
    std::string name;
    ext::NativeFn fn;
    std::vector<uint32_t> args;
    // Applied over the background pattern, so a row lists only the bytes in which it differs.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> before;
    // Not always the destination: rows that run past the end of main RAM, or write through a
    // mirror, look where the bytes come out.
    uint32_t check_at;
    std::vector<uint8_t> after;
    uint32_t r0;
    uint64_t charge;
    // Found by GoogleTest through argument-dependent lookup; failures then print the row's name
    // instead of its raw bytes.
    friend void PrintTo(const BlockRow& r, std::ostream* os) { *os << r.name; }
};

class BlockNatives : public ::testing::TestWithParam<BlockRow> {};

TEST_P(BlockNatives, WriteReturnAndCharge) {
    const BlockRow& row = GetParam();
    MemRig rig;
    rig.start();
    // Recognisable background so that untouched bytes show.
    for (uint32_t i = 0; i < 0x40; ++i) {
        rig.ram().set_u8(dst_at + i, 0xEE);
        // Source byte i holds 0x10 + i, so an expected 0x12 says that the byte came from src_at +
        // 2.
        rig.ram().set_u8(src_at + i, uint8_t(0x10 + i));
    }
    for (const auto& [at, bytes] : row.before)
        for (size_t i = 0; i < bytes.size(); ++i) rig.ram().set_u8(at + uint32_t(i), bytes[i]);
    // Built by hand because MemRig::run takes an initializer list and the row holds a vector.
    std::vector<ext::Arg> args;
    for (uint32_t w : row.args) args.push_back(ext::Arg::of(w));
    const uint64_t before = instructions(rig.m());
    const uint32_t r0 = row.fn(rig.m(), rig.hook(), args);
    EXPECT_EQ(r0, row.r0);
    EXPECT_EQ(instructions(rig.m()) - before, row.charge);
    EXPECT_EQ(rig.bytes(row.check_at, uint32_t(row.after.size())), row.after);
}

using B = std::vector<uint8_t>;
// The destination background. An E after the last written byte in a row proves that the native
// stopped there.
const uint8_t E = 0xEE;

// The charges follow the counts: Copy16 costs 5 a halfword plus 3 (three halfwords, 18), Clear16 4
// a halfword plus 3, and the byte copy 4 a byte plus 3. Skipped writes still cost. In
// copy_bytes_low_dest the copy starts at 0x00FFFFFE, so two bytes are dropped and 0x12, 0x13 land
// at 0x01000000. In copy16_odd the source src_at + 3 becomes src_at + 2.
INSTANTIATE_TEST_SUITE_P(
    Table, BlockNatives,
    ::testing::Values(
        // Copy16: three halfwords for sizes 6 and 5; odd addresses lose bit 0; an overlapping copy forward
        // repeats its own output; a destination below 0x01000000 is skipped but charged.
        BlockRow{"copy16_size6", natives::mi_cpu_copy16, {src_at, dst_at, 6}, {}, dst_at,
                 B{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, E, E}, 0, 18},
        BlockRow{"copy16_size5", natives::mi_cpu_copy16, {src_at, dst_at, 5}, {}, dst_at,
                 B{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, E, E}, 0, 18},
        BlockRow{"copy16_odd", natives::mi_cpu_copy16, {src_at + 3, dst_at + 1, 2}, {}, dst_at,
                 B{0x12, 0x13, E, E}, 0, 8},
        BlockRow{"copy16_overlap", natives::mi_cpu_copy16, {dst_at, dst_at + 2, 8}, {{dst_at, {1, 2}}}, dst_at,
                 B{1, 2, 1, 2, 1, 2, 1, 2, 1, 2, E}, 0, 23},
        BlockRow{"copy16_low_dest", natives::mi_cpu_copy16, {src_at, 0x00000100, 6}, {}, 0x00000100,
                 B{0, 0, 0, 0, 0, 0}, 0, 18},
        BlockRow{"copy16_to_oam", natives::mi_cpu_copy16, {src_at, 0x07000008, 6}, {}, 0x07000008,
                 B{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0, 0}, 0, 18},
        // Across the end of main RAM the map's mirror carries on at its start.
        BlockRow{"copy16_end_of_main", natives::mi_cpu_copy16, {src_at, 0x023FFFFC, 8}, {}, 0x02000000,
                 B{0x14, 0x15, 0x16, 0x17}, 0, 23},
        BlockRow{"clear16", natives::mi_cpu_clear16, {0xABCD, dst_at + 1, 5}, {}, dst_at,
                 B{0xCD, 0xAB, 0xCD, 0xAB, 0xCD, 0xAB, E}, 0, 15},
        BlockRow{"clear16_low_dest", natives::mi_cpu_clear16, {0xABCD, 0x00000100, 4}, {}, 0x00000100,
                 B{0, 0, 0, 0}, 0, 11},
        BlockRow{"clear16_pal", natives::mi_cpu_clear16, {0x7FFF, 0x05000000, 4}, {}, 0x05000000,
                 B{0xFF, 0x7F, 0xFF, 0x7F, 0, 0}, 0, 11},
        // ClearFast: sizes 0x24 and 0x22 both write nine words and charge 21.
        BlockRow{"clear_fast_0x24", natives::mi_cpu_clear_fast, {0x04030201, dst_at, 0x24}, {}, dst_at + 0x20,
                 B{1, 2, 3, 4, E, E}, 0, 21},
        BlockRow{"clear_fast_0x22", natives::mi_cpu_clear_fast, {0x04030201, dst_at, 0x22}, {}, dst_at + 0x20,
                 B{1, 2, 3, 4, E, E}, 0, 21},
        BlockRow{"clear_fast_unaligned", natives::mi_cpu_clear_fast, {0x04030201, dst_at + 2, 4}, {}, dst_at,
                 B{1, 2, 3, 4, E, E}, 0, 18},
        // An end that wraps below the start writes nothing.
        BlockRow{"clear_fast_wrapped_end", natives::mi_cpu_clear_fast, {1, 0xFFFFFFF0, 0x20}, {}, 0xFFFFFFF0,
                 B(16, 0), 0, 18},
        BlockRow{"clear_fast_end_of_main", natives::mi_cpu_clear_fast, {0x04030201, 0x023FFFFC, 8}, {}, 0x02000000,
                 B{1, 2, 3, 4}, 0, 21},
        BlockRow{"copy_bytes", natives::mem_copy_bytes, {dst_at, src_at, 5}, {}, dst_at,
                 B{0x10, 0x11, 0x12, 0x13, 0x14, E}, dst_at, 23},
        BlockRow{"copy_bytes_overlap", natives::mem_copy_bytes, {dst_at + 1, dst_at, 4}, {{dst_at, {7}}}, dst_at,
                 B{7, 7, 7, 7, 7, E}, dst_at + 1, 19},
        BlockRow{"copy_bytes_low_dest", natives::mem_copy_bytes, {0x00FFFFFE, src_at, 4}, {}, 0x01000000,
                 B{0x12, 0x13}, 0x00FFFFFE, 19},
        BlockRow{"memset", natives::native_memset, {dst_at, 0x1AB, 3}, {}, dst_at, B{0xAB, 0xAB, 0xAB, E}, dst_at,
                 0},
        // memset skips nothing, even below 0x01000000 (the instruction TCM there).
        BlockRow{"memset_low", natives::native_memset, {0x00000100, 0x5A, 2}, {}, 0x01FF8100, B{0x5A, 0x5A, 0}, 0x100,
                 0},
        BlockRow{"bzero", natives::libc_bzero, {dst_at, 3}, {}, dst_at, B{0, 0, 0, E}, dst_at, 15},
        BlockRow{"bzero_null", natives::libc_bzero, {0, 3}, {}, dst_at, B{E}, 0, 4},
        BlockRow{"bzero_empty", natives::libc_bzero, {dst_at, 0}, {}, dst_at, B{E}, dst_at, 4}),
    [](const auto& info) { return info.param.name; });

TEST(MemoryNatives, Send32StreamsTheCardPortAndWritesOneAddress) {
    MemRig rig;
    rig.start();
    // Eight bytes give the port exactly two words; pos shows how many bytes have been taken.
    rig.ram().card.data = {1, 2, 3, 4, 5, 6, 7, 8};
    rig.ram().card.pos = 0;
    // One word costs 4 plus 3. The port's bytes 1, 2, 3, 4 arrive little-endian as 0x04030201, and
    // the destination dst_at + 2 is aligned down to dst_at.
    auto r = rig.run(natives::mi_cpu_send32, {0x04100010, dst_at + 2, 4});
    EXPECT_EQ(r.charged, 7u);
    EXPECT_EQ(rig.ram().u32(dst_at), 0x04030201u);
    EXPECT_EQ(rig.ram().card.pos, 4u);
    // The source moves on: only a word read at the port itself takes from the transfer. Both words go to
    // the one (aligned) destination, so the second stays.
    rig.ram().write(0x04100014, 0x55, 4);
    // The first word takes bytes 5 to 8 from the port, the second is read at 0x04100014 and is the
    // 0x55 set above. That is why pos ends at 8 and not at 12.
    r = rig.run(natives::mi_cpu_send32, {0x04100010, dst_at + 3, 8});
    EXPECT_EQ(r.charged, 11u);
    EXPECT_EQ(rig.ram().u32(dst_at), 0x55u);
    EXPECT_EQ(rig.ram().card.pos, 8u);

    // Words from memory to the geometry FIFO: a 4 x 4 load of a doubled identity into the projection.
    rig.ram().write(0x04000440, 0, 4);
    const uint32_t m = 0x02303000;
    // 0x16 is the geometry command that loads a 4 x 4 matrix; its sixteen parameter words follow,
    // which makes the 17 words sent.
    rig.ram().set_u32(m, 0x16);
    // Indices 0, 5, 10 and 15 are the diagonal. With 12 fraction bits, 0x2000 is 2.0.
    for (uint32_t i = 0; i < 16; ++i) rig.ram().set_u32(m + 4 + 4 * i, i % 5 == 0 ? 0x2000 : 0);
    r = rig.run(natives::mi_cpu_send32, {m, 0x04000400, 17 * 4});
    EXPECT_EQ(r.charged, 4u * 17 + 3);
    EXPECT_EQ(rig.ram().u32(0x04000640), 0x2000u);
    EXPECT_EQ(rig.ram().u32(0x04000644), 0u);
}

struct CompareRow {
    const char* a;
    const char* b;
    uint32_t n;
    int32_t r0;
    uint64_t charge;
};

// The result is the difference of the first unequal bytes taken as unsigned, so 0xFF against 'a'
// gives 158 and not a negative number. An equal pair costs 9, a difference 7, reaching the count 4
// and a common terminator 11: "abc" against "abd" is 2 x 9 + 7 = 25, and with a count of 2 it is 2
// x 9 + 4 = 22.
TEST(MemoryNatives, StrncmpTable) {
    MemRig rig;
    rig.start();
    const CompareRow rows[] = {
        {"abc", "abd", 3, -1, 25}, {"abc", "abd", 2, 0, 22}, {"abc", "xyz", 0, 0, 4}, {"ab", "ab", 5, 0, 29},
        {"b", "a", 1, 1, 7},       {"\xff", "a", 4, 0xFF - 'a', 7},
    };
    for (const auto& row : rows) {
        // Runs up to and including the terminator, which the row with count 5 needs in order to
        // stop after "ab".
        for (uint32_t i = 0; i <= std::strlen(row.a); ++i) rig.ram().set_u8(src_at + i, uint8_t(row.a[i]));
        for (uint32_t i = 0; i <= std::strlen(row.b); ++i) rig.ram().set_u8(dst_at + i, uint8_t(row.b[i]));
        const auto r = rig.run(natives::native_strncmp, {src_at, dst_at, row.n});
        EXPECT_EQ(int32_t(r.r0), row.r0) << row.a << " " << row.b << " " << row.n;
        EXPECT_EQ(r.charged, row.charge) << row.a << " " << row.b << " " << row.n;
    }
}

TEST(MemoryNatives, DivisionsTable) {
    MemRig rig;
    rig.start();
    struct Row32 {
        int32_t n, d, q, r;
    };
    // Quotients round towards zero and the remainder takes the numerator's sign. Division by 0
    // gives back the numerator with remainder 0, and INT32_MIN / -1 wraps to INT32_MIN, where a
    // plain host division would be undefined.
    for (const Row32& row : {Row32{-7, 2, -3, -1}, Row32{-7, 0, -7, 0}, Row32{7, -2, -3, 1},
                             Row32{INT32_MIN, -1, INT32_MIN, 0}, Row32{INT32_MIN, 0, INT32_MIN, 0}}) {
        const auto r = rig.run(natives::s32_div_f, {uint32_t(row.n), uint32_t(row.d)});
        EXPECT_EQ(int32_t(r.r0), row.q) << row.n << "/" << row.d;
        // The remainder travels in r1_override, a second result beside r0; it has to be present
        // before it is dereferenced.
        ASSERT_TRUE(rig.m().r1_override.has_value());
        EXPECT_EQ(int32_t(*rig.m().r1_override), row.r) << row.n << "/" << row.d;
        EXPECT_EQ(r.charged, 40u);
    }
    struct Row64 {
        int64_t n, d, q;
    };
    // The 64-bit division follows the same rules: a zero divisor returns the numerator and
    // INT64_MIN / -1 wraps.
    for (const Row64& row : {Row64{-7, 2, -3}, Row64{0x100000000, 2, 0x80000000}, Row64{-0x300000000, 0, -0x300000000},
                             Row64{INT64_MIN, -1, INT64_MIN}, Row64{0x7FFFFFFFFFFFFFFF, 0x100000000, 0x7FFFFFFF}}) {
        const uint64_t n = uint64_t(row.n), d = uint64_t(row.d);
        // Each 64-bit operand is passed as two words, low before high. The quotient returns the
        // same way, low word in r0 and high word in r1_override.
        const auto r = rig.run(natives::ll_sdiv, {uint32_t(n), uint32_t(n >> 32), uint32_t(d), uint32_t(d >> 32)});
        EXPECT_EQ(r.r0, uint32_t(uint64_t(row.q))) << row.n << "/" << row.d;
        EXPECT_EQ(*rig.m().r1_override, uint32_t(uint64_t(row.q) >> 32)) << row.n << "/" << row.d;
        EXPECT_EQ(r.charged, 320u);
    }
}

// The charge counts the 32-byte lines touched, not the bytes. A flush costs 5 a line plus 4: two
// bytes from 0x0200001F straddle a boundary, so 2 x 5 + 4 = 14. An invalidate costs 4 a line plus
// 3: 0x40 bytes from 0x02000010 touch three lines, 15 in total.
TEST(MemoryNatives, CacheRangesChargeByLines) {
    MemRig rig;
    rig.start();
    EXPECT_EQ(rig.run(natives::dc_flush_range, {0x0200001F, 1}).charged, 9u);
    EXPECT_EQ(rig.run(natives::dc_flush_range, {0x02000000, 0}).charged, 4u);
    EXPECT_EQ(rig.run(natives::dc_flush_range, {0x0200001F, 2}).charged, 14u);
    EXPECT_EQ(rig.run(natives::dc_invalidate_range, {0x02000010, 0x40}).charged, 15u);
    // A size of 0xFFFFFFFF covers 2^32 / 32 = 0x8000000 lines; the rounding up must not overflow
    // to a small count.
    EXPECT_EQ(rig.run(natives::dc_invalidate_range, {0x02000000, 0xFFFFFFFF}).charged, 4u * 0x8000000 + 3);
}

// The interrupt table: handler words for most sources, three-word records for timers and DMA channels.
class IrqTable : public ::testing::Test {
protected:
    // Sources 0 to 21 have a word each in the table, but timers (3 to 6) and DMA channels (8 to
    // 11) use the 12-byte records instead: DMA channels records 0 to 3, timers records 4 to 7.
    // Source 3 is therefore at records + 48.
    static constexpr uint32_t table = 0x02304000, records = 0x02304100;
    void SetUp() override {
        // The setter and the getter read their own literals; both pairs name the same tables here.
        rig.word(lit::set_irq_table, table).word(lit::set_irq_records, records);
        rig.word(lit::get_irq_table, table).word(lit::get_irq_records, records);
        rig.start();
    }
    MemRig rig;
};

// An empty mask costs 142: 16 to start and 6 for each of sources 1 to 21 passed over. A source
// that is set replaces its 6 by a larger cost, for example 17 for timer 3, giving 142 - 6 + 17 =
// 153. Source 0 adds 8 when set and nothing when clear.
TEST_F(IrqTable, SetWritesEverySourceOfTheMask) {
    struct Row {
        uint32_t mask;
        uint32_t at;
        bool record;
        uint64_t charge;
    };
    const uint32_t h = 0x02200001;
    for (const Row& row : {Row{1, table, false, 150}, Row{1u << 3, records + 48, true, 153},
                           Row{1u << 6, records + 84, true, 153}, Row{1u << 9, records + 12, true, 151},
                           Row{1u << 7, table + 28, false, 154}, Row{1u << 21, table + 84, false, 158},
                           Row{1u << 2, table + 8, false, 150}}) {
        // The 7s show whether the two following words were written: a record gets 1 and 0 there, a
        // plain handler word leaves its neighbours alone.
        rig.ram().set_u32(row.at + 4, 7);
        rig.ram().set_u32(row.at + 8, 7);
        // Bits 22 to 31 are set in each row to show that they name no source and cost nothing.
        const auto r = rig.run(natives::os_set_irq_function, {row.mask | 0xFFC00000u, h});
        EXPECT_EQ(r.charged, row.charge) << row.mask;
        EXPECT_EQ(rig.ram().u32(row.at), h) << row.mask;
        EXPECT_EQ(rig.ram().u32(row.at + 4), row.record ? 1u : 7u) << row.mask;
        EXPECT_EQ(rig.ram().u32(row.at + 8), row.record ? 0u : 7u) << row.mask;
        // The rows share one machine, and the check of the empty mask further down expects the
        // table to be zero again.
        for (uint32_t i = 0; i < 12; i += 4) rig.ram().set_u32(row.at + i, 0);
    }
    // A mask of 0 writes nothing.
    EXPECT_EQ(rig.run(natives::os_set_irq_function, {0, h}).charged, 142u);
    for (uint32_t i = 0; i < 0x100; i += 4) EXPECT_EQ(rig.ram().u32(table + i), 0u);
    // A full mask costs every source.
    EXPECT_EQ(rig.run(natives::os_set_irq_function, {0x3FFFFF, h}).charged,
              16u + 8 + 2 * 14 + 4 * 17 + 18 + 4 * 15 + 10 * 22);
}

// With several bits set the lowest one decides: mask 0x6 reads source 1 at table + 4. The handler
// value contains the mask, so a word left by another row would not match.
TEST_F(IrqTable, GetReadsTheLowestSource) {
    struct Row {
        uint32_t mask;
        uint32_t at;
        uint64_t charge;
    };
    for (const Row& row : {Row{0x100, records, 70}, Row{0x6, table + 4, 17}, Row{0x8, records + 48, 37},
                           Row{0x80, table + 28, 61}, Row{0x1000, table + 48, 98}, Row{0x1, table, 10}}) {
        rig.ram().set_u32(row.at, 0xCAFE0000 | row.mask);
        const auto r = rig.run(natives::os_get_irq_function, {row.mask});
        EXPECT_EQ(r.r0, 0xCAFE0000 | row.mask);
        EXPECT_EQ(r.charged, row.charge) << row.mask;
    }
    // None of these masks has a bit among sources 0 to 21, so the search runs to its end, charges
    // 158 and returns 0.
    for (uint32_t mask : {0u, 1u << 22, 0x80000000u}) {
        const auto r = rig.run(natives::os_get_irq_function, {mask});
        EXPECT_EQ(r.r0, 0u);
        EXPECT_EQ(r.charged, 158u);
    }
}

TEST(MemoryNatives, InterruptEnableAndRequestRegisters) {
    MemRig rig;
    // Like the interrupt records, these are 12 bytes per DMA channel, so channel 2 is at offset 24
    // and channel 1 at offset 12.
    const uint32_t callbacks = 0x02305000, arguments = 0x02305100, saved = 0x02305200;
    rig.word(lit::dma_callbacks, callbacks).word(lit::dma_arguments, arguments).word(lit::dma_saved_enable, saved);
    rig.start();
    // The interrupt enable register, where DMA channel n has bit 8 + n. 0x401 has channel 2's bit
    // 10 on already, so entering its callback changes nothing here and saves 0x400 as the earlier
    // state.
    rig.ram().write(0x04000210, 0x401, 4);
    auto r = rig.run(natives::osi_enter_dma_callback, {2, 0x02200000, 0x55});
    EXPECT_EQ(r.charged, 26u);
    EXPECT_EQ(rig.ram().u32(callbacks + 24), 0x02200000u);
    EXPECT_EQ(rig.ram().u32(arguments + 24), 0x55u);
    EXPECT_EQ(rig.ram().u32(0x04000210), 0x401u);
    EXPECT_EQ(rig.ram().u32(saved + 24), 0x400u);  // the bit was already enabled
    // Bit 9 was off: it is now added to 0x401, giving 0x601, and the saved state is 0.
    r = rig.run(natives::osi_enter_dma_callback, {1, 0, 0});
    EXPECT_EQ(rig.ram().u32(0x04000210), 0x601u);
    EXPECT_EQ(rig.ram().u32(saved + 12), 0u);
    // Channel 24: the shift count is taken modulo 32 and enables bit 0.
    rig.ram().write(0x04000210, 0, 4);
    // The bit number is 8 + 24 = 32, which comes round to 0.
    rig.run(natives::osi_enter_dma_callback, {24, 0, 0});
    EXPECT_EQ(rig.ram().u32(0x04000210), 1u);

    // Returns the mask as it was before the call, 1, and then adds bit 8 to it.
    r = rig.run(natives::os_enable_irq_mask, {0x100});
    EXPECT_EQ(r.r0, 1u);
    EXPECT_EQ(r.charged, 11u);
    EXPECT_EQ(rig.ram().u32(0x04000210), 0x101u);

    rig.ram().write(0x04000214, 0x300, 4);
    // r0 is the request word before the call. Afterwards the word is 0x100, the mask that was
    // written to it, and not 0x300 with that bit removed.
    r = rig.run(natives::os_reset_request_irq_mask, {0x100});
    EXPECT_EQ(r.r0, 0x300u);
    EXPECT_EQ(r.charged, 10u);
    EXPECT_EQ(rig.ram().u32(0x04000214), 0x100u);
}

class DmaParameters : public ::testing::Test {
protected:
    void SetUp() override {
        rig.start();
        // Modes with bit 1 set return the word this pointer leads to, which is why 0x12345678 is
        // planted there.
        rig.ram().write(lit::dma_result_pointer, 0x02306000, 4);
        rig.ram().write(0x02306000, 0x12345678, 4);
        rig.ram().write(lit::dma_extra_control, 0x00000010, 4);  // not enabled: the registers only
        for (uint32_t i = 0; i < 16; ++i) rig.ram().set_u8(src_at + i, uint8_t(i + 1));
    }
    MemRig rig;
};

// Control 0x84000004 means enabled (bit 31), 32-bit units (bit 26) and four of them, hence 16
// bytes. Mode bit 0 changes the result from 0x80 to 1 and makes the call 13 instructions cheaper.
TEST_F(DmaParameters, RamToRamRunsAtOnce) {
    struct Row {
        uint32_t mode;
        uint32_t r0;
        uint64_t charge;
    };
    for (const Row& row : {Row{0, 0x80, 45}, Row{1, 1, 32}}) {
        // Clears the first word, so the second row cannot pass on what the first one copied.
        rig.ram().write(dst_at, 0, 4);
        const auto r = rig.run(natives::mi_dma_set_parameters, {1, src_at, dst_at, 0x84000004, row.mode});
        EXPECT_EQ(r.r0, row.r0);
        EXPECT_EQ(r.charged, row.charge);
        EXPECT_EQ(rig.bytes(dst_at, 16), rig.bytes(src_at, 16));
        // Each channel has three registers of 4 bytes from 0x040000B0 on: source, destination,
        // control. Channel 1 starts at 0x040000BC.
        EXPECT_EQ(rig.ram().u32(0x040000BC), src_at);
        EXPECT_EQ(rig.ram().u32(0x040000C0), dst_at);
        EXPECT_EQ(rig.ram().u32(0x040000C4), 0x04000004u);  // disabled after the transfer
    }
}

TEST_F(DmaParameters, FillWordsBecomeTheSource) {
    // Mode bit 4: the 32-bit fill register; a fixed source fills the destination with it.
    auto r = rig.run(natives::mi_dma_set_parameters, {3, 0xA1B2C3D4, dst_at, 0x85000002, 0x10});
    // The fill words are 4 bytes apart from 0x040000E0, so channel 3 uses 0x040000EC, and that
    // address is what its source register at 0x040000D4 must hold.
    EXPECT_EQ(rig.ram().u32(0x040000EC), 0xA1B2C3D4u);
    EXPECT_EQ(rig.ram().u32(0x040000D4), 0x040000ECu);
    EXPECT_EQ(rig.ram().u32(dst_at), 0xA1B2C3D4u);
    EXPECT_EQ(rig.ram().u32(dst_at + 4), 0xA1B2C3D4u);
    EXPECT_EQ(r.r0, 0x80u);
    // Mode bit 5: only the low half.
    rig.ram().write(0x040000E0, 0xFFFFFFFF, 4);
    // The register was set to ones beforehand, so the upper half still reading 0xFFFF shows a
    // 16-bit store. Control bit 31 is clear, so this call transfers nothing.
    rig.run(natives::mi_dma_set_parameters, {0, 0xA1B2C3D4, dst_at, 0x01000002, 0x20});
    EXPECT_EQ(rig.ram().u32(0x040000E0), 0xFFFFC3D4u);
    EXPECT_EQ(rig.ram().u32(0x040000B0), 0x040000E0u);
    // Fewer than five arguments: mode 0.
    r = rig.run(natives::mi_dma_set_parameters, {2, src_at, dst_at, 0});
    EXPECT_EQ(r.r0, 0x80u);
    EXPECT_EQ(r.charged, 45u);
}

// The extra transfer happens on channel 0 with mode bit 1 set and bit 2 clear: modes 2 and 3 have
// it, mode 6 and channel 1 do not. It leaves channel 0 with source 0 and the extra control word
// 0x10. Odd modes are again 13 cheaper, 42 against 55.
TEST_F(DmaParameters, ResultModeAndTheExtraChannelZeroTransfer) {
    struct Row {
        uint32_t channel, mode;
        bool extra;
        uint64_t charge;
    };
    for (const Row& row : {Row{0, 2, true, 55}, Row{0, 3, true, 42}, Row{0, 6, false, 55}, Row{1, 2, false, 55}}) {
        const auto r = rig.run(natives::mi_dma_set_parameters, {row.channel, src_at, dst_at, 0x00000020, row.mode});
        EXPECT_EQ(r.r0, 0x12345678u);
        EXPECT_EQ(r.charged, row.charge);
        EXPECT_EQ(rig.ram().u32(0x040000B0), row.extra ? 0u : src_at) << row.mode;
        EXPECT_EQ(rig.ram().u32(0x040000B8), row.extra ? 0x10u : 0x20u) << row.mode;
        // Puts channel 0 back to the plain values. The channel 1 row leaves these registers alone
        // and is still checked against them.
        rig.ram().write(0x040000B0, src_at, 4);
        rig.ram().write(0x040000B8, 0x20, 4);
    }
}

TEST_F(DmaParameters, GeometryFifoTiming) {
    rig.ram().write(0x04000440, 0, 4);
    const uint32_t m = 0x02303000;
    rig.ram().set_u32(m, 0x16);
    for (uint32_t i = 0; i < 16; ++i) rig.ram().set_u32(m + 4 + 4 * i, i % 5 == 0 ? 0x3000 : 0);
    rig.ram().write(dst_at, 0xDDDDDDDD, 4);
    // In control 0xBC000000 bits 27 to 29 are all set, the timing for the geometry FIFO. The 17
    // words, one command and its 16 parameters, go to the engine although the destination argument
    // names RAM.
    rig.run(natives::mi_dma_set_parameters, {1, m, dst_at, 0xBC000000 | 17, 0});
    // Elements 0 and 5 of the matrix read back, both on the diagonal.
    EXPECT_EQ(rig.ram().u32(0x04000640), 0x3000u);
    EXPECT_EQ(rig.ram().u32(0x04000654), 0x3000u);
    EXPECT_EQ(rig.ram().u32(dst_at), 0xDDDDDDDDu);  // nothing stored at the destination
}

// Drives the callback until the data runs out. A call sends at most 472 bytes (118 words),
// advances the pointer in the record and lowers the remaining count, so 1000 bytes go as 472, 472
// and 56. The final callback is installed together with the last chunk and not before.
TEST(MemoryNatives, FifoCallbackSendsChunksAndEntersTheCallbackLast) {
    MemRig rig;
    const uint32_t record = 0x02307000, callbacks = 0x02305000, data = 0x02308000;
    rig.word(lit::fifo_record, record)
        .word(lit::fifo_last_callback, 0x02200101)
        .word(lit::fifo_destination, 0x04000400)
        .word(lit::fifo_control, 0x84400000)  // 32-bit units, fixed destination, immediate
        .word(lit::dma_callbacks, callbacks)
        .word(lit::dma_arguments, 0x02305100)
        .word(lit::dma_saved_enable, 0x02305200);
    rig.start();
    // The record holds the DMA channel at +4, the data address at +8 and the bytes still to send
    // at +12.
    rig.ram().set_u32(record + 4, 2);
    rig.ram().set_u32(record + 8, data);
    rig.ram().set_u32(record + 12, 1000);
    const uint32_t sent[] = {472, 472, 56};
    const uint64_t charges[] = {81, 81, 111};
    uint32_t offset = 0;
    for (int i = 0; i < 3; ++i) {
        // Cleared before each call, so the 0x200000 checked below was written by this call.
        rig.ram().write(0x04000214, 0, 4);
        const auto r = rig.run(natives::mi_fifo_callback, {});
        offset += sent[i];
        EXPECT_EQ(r.charged, charges[i]) << i;
        EXPECT_EQ(rig.ram().u32(record + 12), 1000 - offset) << i;
        EXPECT_EQ(rig.ram().u32(record + 8), data + offset) << i;
        // The offset was advanced already, so the chunk's own size is taken off again to get the
        // address where it began. 0x040000C8 is channel 2's source register.
        EXPECT_EQ(rig.ram().u32(0x040000C8), data + offset - sent[i]) << i;
        EXPECT_EQ(rig.ram().u32(0x040000CC), 0x04000400u) << i;
        // The last chunk sets bit 30 as well, asking for an interrupt at the end. The comparison
        // masks bit 31, which is clear again once an immediate transfer is done.
        const uint32_t control = (i < 2 ? 0x84400000u : 0xC4400000u) | (sent[i] / 4);
        EXPECT_EQ(rig.ram().u32(0x040000D0), control & 0x7FFFFFFF) << i;
        EXPECT_EQ(rig.ram().u32(0x04000214), 0x200000u) << i;
        EXPECT_EQ(rig.ram().u32(callbacks + 24), i < 2 ? 0u : 0x02200101u) << i;
    }
    EXPECT_EQ(rig.ram().u32(0x04000210) & 0x400, 0x400u);
    EXPECT_EQ(rig.ram().irq_request & 0x400, 0x400u);  // the last chunk asks for the end interrupt
    // With no bytes remaining the callback leaves early.
    EXPECT_EQ(rig.run(natives::mi_fifo_callback, {}).charged, 5u);
}

// LZ8 streams, each with its expected output and charge.
struct LzRow {
    std::string name;
    std::vector<uint8_t> stream;  // header word included
    uint32_t dest;
    std::vector<uint8_t> out;  // expected from dest; the byte after it must stay 0xEE
    uint64_t charge;
    friend void PrintTo(const LzRow& r, std::ostream* os) { *os << r.name; }
};

class Lz8 : public ::testing::TestWithParam<LzRow> {};

TEST_P(Lz8, OutputAndCharge) {
    const LzRow& row = GetParam();
    MemRig rig;
    rig.start();
    // One byte more than the output is filled, to act as a guard against writing too far.
    for (uint32_t i = 0; i < row.out.size() + 1; ++i) rig.ram().set_u8(row.dest + i, 0xEE);
    for (uint32_t i = 0; i < row.stream.size(); ++i) rig.ram().set_u8(src_at + i, row.stream[i]);
    const auto r = rig.run(natives::mi_uncompress_lz8, {src_at, row.dest});
    EXPECT_EQ(r.r0, 0u);
    EXPECT_EQ(r.charged, row.charge);
    auto expected = row.out;
    expected.push_back(0xEE);
    EXPECT_EQ(rig.bytes(row.dest, uint32_t(expected.size())), expected);
}

std::vector<uint8_t> header(uint32_t size, uint8_t format) {
    // The format is the low byte and the output size the upper 24 bits: size 5 in format 0x10 is
    // stored as 10 05 00 00.
    const uint32_t h = size << 8 | format;
    return {uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16), uint8_t(h >> 24)};
}
std::vector<uint8_t> cat(std::vector<uint8_t> a, std::initializer_list<uint8_t> b) {
    a.insert(a.end(), b);
    return a;
}

// Two literals "ab" and a 3-byte reference two back give "ababa"; references of 17 and 273 bytes
// one back then repeat the final 'a'. Together that is 5 + 290 = 295, the size in the header.
std::vector<uint8_t> extended_output() {
    std::vector<uint8_t> out{'a', 'b', 'a', 'b', 'a'};
    out.insert(out.end(), 17 + 273, 'a');
    return out;
}

// Flag bits are read from the top, a set bit meaning a reference. In format 0x10 the length is the
// high nibble plus 3 and the distance the low 12 bits plus 1: 0x40 0x00 is 7 bytes from one back.
// The charge is 6 to start, 4 for the first flag byte, 9 a literal, 5n + 16 for an n-byte
// reference, 3 between tokens and 8 to finish; a second flag byte adds 6.
INSTANTIATE_TEST_SUITE_P(
    Table, Lz8,
    ::testing::Values(
        LzRow{"empty", header(0, 0x10), dst_at, {}, 10},
        LzRow{"literals", cat(header(5, 0x10), {0x00, 'A', 'B', 'C', 'D', 'E'}), dst_at, {'A', 'B', 'C', 'D', 'E'},
              6 + 4 + 5 * 9 + 4 * 3 + 8},
        LzRow{"two_flag_bytes", cat(header(9, 0x10), {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 9}), dst_at,
              {1, 2, 3, 4, 5, 6, 7, 8, 9}, 6 + 4 + 6 + 9 * 9 + 8 * 3 + 8},
        // A reference one byte back repeats the byte: the copy overlaps its own output.
        LzRow{"overlapping_reference", cat(header(8, 0x10), {0x40, 'A', 0x40, 0x00}), dst_at,
              {'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A'}, 6 + 4 + 9 + (5 * 7 + 8 + 8) + 3 + 8},
        LzRow{"reference_with_distance", cat(header(7, 0x10), {0x20, 'x', 'y', 0x20, 0x01}), dst_at,
              {'x', 'y', 'x', 'y', 'x', 'y', 'x'}, 6 + 4 + 18 + (5 * 5 + 8 + 8) + 6 + 8},
        // The last reference runs past the declared size and writes all of itself.
        LzRow{"overrun", cat(header(4, 0x10), {0x40, 'x', 0xF0, 0x00}), dst_at, std::vector<uint8_t>(19, 'x'),
              6 + 4 + 9 + (5 * 18 + 8 + 8) + 3 + 8},
        // The extended format's three reference forms.
        LzRow{"extended", cat(header(295, 0x11), {0x38, 'a', 'b', 0x20, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00}),
              dst_at, extended_output(),
              6 + 4 + 2 * 9 + (5 * 3 + 8 + 11) + (5 * 17 + 8 + 18) + (5 * 273 + 8 + 22) + 4 * 3 + 8},
        // Output across the end of main RAM carries on at its start through the mirror.
        LzRow{"end_of_main", cat(header(4, 0x10), {0x40, 'z', 0x00, 0x00}), 0x023FFFFE, {'z', 'z', 'z', 'z'},
              6 + 4 + 9 + (5 * 3 + 8 + 8) + 3 + 8}),
    [](const auto& info) { return info.param.name; });

TEST(MemoryNatives, Lz8AcrossTheEndOfMainRamLandsInTheMirror) {
    MemRig rig;
    rig.start();
    // One literal and a 5-byte reference make 6 bytes: three fit below the end of main RAM, three
    // wrap to its start.
    const std::vector<uint8_t> stream = cat(header(6, 0x10), {0x40, 'q', 0x20, 0x00});
    for (uint32_t i = 0; i < stream.size(); ++i) rig.ram().set_u8(src_at + i, stream[i]);
    // Remembered beforehand, since this byte follows the wrapped part and must not change.
    const uint8_t after = rig.ram().u8(0x02000003);
    rig.run(natives::mi_uncompress_lz8, {src_at, 0x023FFFFD});
    EXPECT_EQ(rig.bytes(0x023FFFFD, 3), (B{'q', 'q', 'q'}));
    EXPECT_EQ(rig.bytes(0x02000000, 4), (B{'q', 'q', 'q', after}));
}

// Backward decompression: the footer's two words at end - 8 and end - 4, the stream read downwards.
TEST(MemoryNatives, BackwardFromAHandBuiltFooter) {
    MemRig rig;
    rig.start();
    const uint32_t end = 0x02200040;
    // Stream below the footer, read downwards: flag 0x10 (three literals, then a reference), literals
    // 'a', 'b', 'c', reference x = 0x10 (N = 4), y = 0 (d = 2).
    const uint8_t down[] = {0x10, 'a', 'b', 'c', 0x10, 0x00};
    // The footer takes end - 8 to end - 1, so the first stream byte read is at end - 9.
    for (uint32_t i = 0; i < 6; ++i) rig.ram().set_u8(end - 9 - i, down[i]);
    // The compressed length includes the footer: 8 + 6 stream bytes.
    rig.ram().set_u32(end - 8, 8u << 24 | 14);  // header length 8, compressed length 14
    rig.ram().set_u32(end - 4, 0x10);           // the output ends 16 bytes above
    const auto r = rig.run(natives::mi_uncompress_backward, {end});
    const uint32_t out = end + 0x10;
    // Output is written downwards from out - 1, so the memory reads in reverse. After a, b, c the
    // reference copies 4 bytes from three places above, giving a, b, c, a. The byte at out - 8
    // lies below the output and stays 0.
    EXPECT_EQ(rig.bytes(out - 7, 7), (B{'a', 'c', 'b', 'a', 'c', 'b', 'a'}));
    EXPECT_EQ(rig.ram().u8(out - 8), 0u);
    // 9 start, 4 flag, 3 x 10 literals, 4 x 4 + 13 reference, 4, two lines of 6.
    EXPECT_EQ(r.charged, 9u + 4 + 30 + 29 + 4 + 12);
    EXPECT_EQ(r.r0, 0u);
}

// One flag byte and eight literals are 9 stream bytes, 17 with the footer. The stream thus ends at
// the same moment as the flag's eight bits, a case of its own for the loop.
TEST(MemoryNatives, BackwardEndingOnTheEighthToken) {
    MemRig rig;
    rig.start();
    const uint32_t end = 0x02200040;
    rig.ram().set_u8(end - 9, 0x00);
    for (uint32_t i = 0; i < 8; ++i) rig.ram().set_u8(end - 10 - i, uint8_t('1' + i));
    rig.ram().set_u32(end - 8, 8u << 24 | 17);
    rig.ram().set_u32(end - 4, 0x20);
    const auto r = rig.run(natives::mi_uncompress_backward, {end});
    EXPECT_EQ(rig.bytes(end + 0x20 - 8, 8), (B{'8', '7', '6', '5', '4', '3', '2', '1'}));
    // L = end - 17 lies in the line at end - 0x20; the lines at end and end + 0x20 reach the output's end.
    EXPECT_EQ(r.charged, 9u + 4 + 80 + 4 + 4 + 12);
}

TEST(MemoryNatives, BackwardEdgeCharges) {
    MemRig rig;
    rig.start();
    // A null end address returns at once.
    EXPECT_EQ(rig.run(natives::mi_uncompress_backward, {0}).charged, 3u);
    const uint32_t end = 0x02200040;
    rig.ram().set_u32(end - 8, 8u << 24 | 8);  // nothing compressed
    rig.ram().set_u32(end - 4, 0);
    // 11, then 4, then one line (end - 8 lies in the line below end).
    EXPECT_EQ(rig.run(natives::mi_uncompress_backward, {end}).charged, 11u + 4 + 6);
}

TEST(MemoryNatives, BackwardLineChargeFollowsTheWrappingLoop) {
    // Reference model that walks the lines one at a time: it always takes at least one and
    // compares as signed. For 0x02200001 and 0x02200021 it steps from 0x02200000 to 0x02200020 and
    // 0x02200040, two lines, 12. It would not terminate for an end above 0x7FFFFFE0, so that case
    // is checked against a fixed number.
    const auto simulate = [](uint32_t data_end, uint32_t out_end) {
        uint32_t k = data_end & ~0x1Fu;
        uint64_t n = 0;
        do {
            k += 32;
            n += 6;
        } while (int32_t(k) < int32_t(out_end));
        return n;
    };
    // Several pairs cross the sign change or the wrap to 0, where an unsigned comparison would
    // differ. From 0xFFFFFFF0 to 0x40 the loop visits 0, 0x20 and 0x40, three lines; from
    // 0x7FFFFFC0 to 0x80000010 it stops after one.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x02200000, 0x02200000}, {0x02200000, 0x02200020}, {0x02200001, 0x02200021}, {0x02200000, 0x02201000},
        {0x7FFFFFE5, 0x7FFFFFE0}, {0x7FFFFFC0, 0x80000010}, {0xFFFFFFF0, 0x00000040}, {0x80000000, 0x80000100},
        {0x02200000, 0x01000000},
    };
    for (const auto& [l, o] : cases)
        EXPECT_EQ(natives::backward_line_charge(l, o), simulate(l, o)) << std::hex << l << " " << o;
    // An end above the last signed line is never reached: one turn of the address space.
    EXPECT_EQ(natives::backward_line_charge(0x02000000, 0x7FFFFFF0), 6ull << 27);
}

// Code the interpreter has decoded and kept runs as the natives' copies, fills and decompression leave it.
TEST(MemoryNatives, CopiesFillsAndDecompressionOverDecodedCodeRunTheNewCode) {
    constexpr uint32_t code = 0x02200400;  // mov r0, #1; bx lr to start with
    const std::vector<uint8_t> old_code = assemble("mov r0, #1\nbx lr\n"), fresh = assemble("mov r0, #2\nbx lr\n");
    // What lies behind the code of the backward decompression: 0x200 zero bytes, then the new code.
    std::vector<uint8_t> unpacked(0x200, 0);
    // The 0x200 zero bytes push the new code to packed_at + 0x200 once unpacked, which is exactly
    // the address of the old code.
    unpacked.insert(unpacked.end(), fresh.begin(), fresh.end());
    const std::vector<uint8_t> packed = encode_blz(unpacked, 0);
    // Otherwise the packed data would reach into the code itself and the old code could not be
    // placed beside it.
    ASSERT_LE(packed.size(), 0x200u);
    const uint32_t packed_at = code - 0x200, packed_end = packed_at + uint32_t(packed.size());
    // The new first instruction as a little-endian word, for the fill that takes its value as an
    // argument. The bx lr behind it stays from the old code.
    const uint32_t fresh_word = uint32_t(fresh[0]) | fresh[1] << 8 | fresh[2] << 16 | uint32_t(fresh[3]) << 24;
    struct Case {
        const char* name;
        ext::NativeFn fn;
        std::vector<uint32_t> args;
        uint32_t result;  // of the code afterwards; 42, the argument, where a zero word became a no-op
    };
    const Case cases[] = {
        {"mem_copy_bytes", natives::mem_copy_bytes, {code, src_at, 8}, 2},
        {"memset", natives::native_memset, {code, 0, 4}, 42},
        {"libc_bzero", natives::libc_bzero, {code, 4}, 42},
        {"mi_cpu_copy16", natives::mi_cpu_copy16, {src_at, code, 8}, 2},
        {"mi_cpu_clear16", natives::mi_cpu_clear16, {0, code, 4}, 42},
        {"mi_cpu_send32", natives::mi_cpu_send32, {src_at, code, 4}, 2},
        {"mi_cpu_clear_fast", natives::mi_cpu_clear_fast, {fresh_word, code, 4}, 2},
        {"mi_uncompress_lz8", natives::mi_uncompress_lz8, {src_at + 0x100, code}, 2},
        {"mi_uncompress_backward", natives::mi_uncompress_backward, {packed_end}, 2},
    };
    MemRig rig;
    rig.start();
    Ram& ram = rig.ram();
    ram.put(src_at, fresh);
    ram.put(src_at + 0x100, encode_lz10(fresh));
    // Runs the code with 42 in r0, so a result of 42 means that nothing loaded r0 before the
    // return.
    const auto run_code = [&] {
        std::vector<ext::Arg> args{ext::Arg::of(42)};
        return interp::interpret(rig.m(), rig.hook(), code, args);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restored for each case, because the backward decompression unpacks in place over its own
        // input.
        ram.put(packed_at, packed);
        ram.put(code, old_code);
        // The old code has to run before the native does; without a decoded block in place, the
        // final check could not tell whether stale code was dropped.
        EXPECT_EQ(run_code(), 1u);
        EXPECT_EQ(run_code(), 1u);  // from the decoded block
        std::vector<ext::Arg> args;
        for (uint32_t w : c.args) args.push_back(ext::Arg::of(w));
        c.fn(rig.m(), rig.hook(), args);
        EXPECT_EQ(run_code(), c.result);
    }
    EXPECT_TRUE(rig.m().log.empty()) << rig.m().log.front();
}

}  // namespace
}  // namespace vl::test
