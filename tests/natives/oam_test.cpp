/*
 * Runs natives that manage OAM shadow buffers, read bit streams, set display registers, sort and
 * draw sprite records and copy cell entries, and checks r0, the memory written and the charge. The
 * fixtures plant literal words and recorder stubs in the image, start the rig, and then fill RAM
 * for the calls. Calls that reach a stub are kept in RAM as pairs of routine address and first
 * argument. That list carries over between runs, so a test that inspects a second run first sets
 * its leading word to 0. The measured cost of a stub is part of the expected charge.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "machine/interp.hpp"
#include "natives/mem_rig.hpp"
#include "natives/oam.hpp"

namespace vl::test {
namespace {

namespace lit = natives::oam_lit;
namespace calls = natives::oam_call;

constexpr uint32_t mgr = 0x02309000;      // the OAM manager record
// The buffers of the manager types follow each other from here, 0x540 bytes apart, with 8-byte
// entries from +0x100. Entry 4 of type 1 is therefore at B + 0x540 + 0x100 + 32.
constexpr uint32_t shadow = 0x0230A000;   // shadow buffer base B
constexpr uint32_t copy_table = 0x0230C000;
constexpr uint32_t channel_var = 0x0230C100;
constexpr uint32_t no_affine = 0xFFFE;
constexpr uint32_t other_copy = 0x0205A000;  // a copy routine of the game (recorded)

// The instructions one recorded call runs in the call recorder's stubs.
uint64_t recorder_cost(MemRig& rig, uint32_t address) {
    // The cost is the difference of the instruction counter around one interpreted call, so
    // expected charges follow the stub if its code changes length.
    const uint64_t before = instructions(rig.m());
    std::vector<ext::Arg> none;
    interp::interpret(rig.m(), rig.hook(), address, none);
    const uint64_t cost = instructions(rig.m()) - before;
    // The measuring call was recorded too. Emptying the list here keeps it out of the calls a test
    // compares later.
    rig.ram().set_u32(CallRecorder::list, 0);
    return cost;
}

// Gives each test a manager record, a shadow buffer and a table of copy routines indexed by
// manager type. The fill and DMA routines are stubs, while table entries 0 and 1 name load
// routines that are not stubbed, so those copies really reach OAM.
class OamManager : public ::testing::Test {
protected:
    void SetUp() override {
        for (uint32_t l : {lit::entry_oam_base, lit::entry_affine_base, lit::apply_base, lit::reset_base})
            rig.word(l, shadow);
        // The upper half is filler. The affine tests expect exactly 0xFFFE in r0, so a native that
        // returned the whole literal word would fail.
        rig.word(lit::no_affine_index, 0xABCD0000 | no_affine);
        rig.word(lit::copy_routines, copy_table).word(lit::dma_channel, channel_var);
        const uint32_t recorded[] = {calls::fill_cpu, calls::fill_dma, calls::dma_load_main, calls::dma_load_sub,
                                     other_copy};
        CallRecorder::place(rig.image(), recorded);
        rig.start();
        // The table is indexed by manager type in words: type 0 loads main, type 1 loads sub, and
        // type 2 goes to the recorded routine, which lets a test see the source address passed to
        // it.
        rig.ram().set_u32(copy_table, calls::load_oam_main);
        rig.ram().set_u32(copy_table + 4, calls::load_oam_sub);
        rig.ram().set_u32(copy_table + 8, other_copy);
        stub = recorder_cost(rig, other_copy);
    }
    // Writes the record's fields: type at +0, the entry range and its next free index as halfwords
    // at +4, +6 and +8, the same three for affine groups from +10, and the mode at +20. Both
    // ranges include their last index, so a range with last = first - 1 is empty.
    void manager(uint32_t type, uint32_t first, uint32_t last, uint32_t next, uint32_t fa, uint32_t la, uint32_t na,
                 uint32_t mode) {
        Ram& r = rig.ram();
        r.set_u32(mgr, type);
        r.set_u16(mgr + 4, uint16_t(first));
        r.set_u16(mgr + 6, uint16_t(last));
        r.set_u16(mgr + 8, uint16_t(next));
        r.set_u16(mgr + 10, uint16_t(fa));
        r.set_u16(mgr + 12, uint16_t(la));
        r.set_u16(mgr + 14, uint16_t(na));
        r.set_u32(mgr + 20, mode);
    }
    uint32_t next() { return rig.ram().read(mgr + 8, 2); }
    uint32_t next_affine() { return rig.ram().read(mgr + 14, 2); }
    MemRig rig;
    uint64_t stub = 0;
};

TEST_F(OamManager, EntryOamFillsFreeEntries) {
    const uint32_t src = 0x02301000;
    for (uint32_t i = 0; i < 32; ++i) rig.ram().set_u8(src + i, uint8_t(i + 1));
    manager(0, 0, 127, 126, 0, 31, 0, 0);
    // Entries 126 and 127 are the only ones free, so a request for three is refused as a whole: r0
    // is 0, next stays at 126 and nothing is copied.
    auto r = rig.run(natives::g2d_entry_oam_manager_oam, {mgr, src, 3});
    EXPECT_EQ(r.r0, 0u);
    EXPECT_EQ(r.charged, 23u);
    EXPECT_EQ(next(), 126u);
    EXPECT_EQ(rig.ram().u32(shadow + 0x100 + 8 * 126), 0u);

    // The count is taken as 16 bits.
    r = rig.run(natives::g2d_entry_oam_manager_oam, {mgr, src, 0x10002});
    EXPECT_EQ(r.r0, 1u);
    EXPECT_EQ(r.charged, 63u);
    // 128 is last + 1, the value of next for a full range.
    EXPECT_EQ(next(), 128u);
    // Source entries are 8 bytes apart but only 6 bytes of each are copied. Source bytes 7, 8, 15
    // and 16 are missing here because the last halfword of an entry belongs to an affine
    // parameter.
    EXPECT_EQ(rig.bytes(shadow + 0x100 + 8 * 126, 16),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 0, 9, 10, 11, 12, 13, 14, 0, 0}));

    // Type 1 uses the second buffer; an inverted range has no room.
    manager(1, 4, 3, 4, 0, 0, 0, 0);
    EXPECT_EQ(rig.run(natives::g2d_entry_oam_manager_oam, {mgr, src, 1}).r0, 0u);
    manager(1, 4, 10, 4, 0, 0, 0, 0);
    EXPECT_EQ(rig.run(natives::g2d_entry_oam_manager_oam, {mgr, src, 1}).r0, 1u);
    EXPECT_EQ(rig.ram().u32(shadow + 0x540 + 0x100 + 32), 0x04030201u);
}

TEST_F(OamManager, EntryAffineTable) {
    const uint32_t matrix = 0x02301000;
    // Each value is shifted right by 4 and cut to 16 bits: 0x1000 gives 0x100, 0xFFFFF800 gives
    // 0xFF80, 0x123 gives 0x12, and 0x7FFFFFF0 gives 0xFFFF, since the bits above the halfword are
    // dropped.
    const uint32_t words[] = {0x1000, 0xFFFFF800, 0x123, 0x7FFFFFF0};
    for (uint32_t p = 0; p < 4; ++p) rig.ram().set_u32(matrix + 4 * p, words[p]);
    // The next group, 32, is past the last one, 31, so the table is full and the call returns the
    // no-affine index.
    manager(0, 0, 127, 0, 0, 31, 32, 0);
    auto r = rig.run(natives::g2d_entry_oam_manager_affine, {mgr, matrix});
    EXPECT_EQ(r.r0, no_affine);
    EXPECT_EQ(r.charged, 19u);
    manager(0, 0, 127, 0, 1, 0, 0, 0);  // empty range: last + 1 = first
    r = rig.run(natives::g2d_entry_oam_manager_affine, {mgr, matrix});
    EXPECT_EQ(r.r0, no_affine);
    EXPECT_EQ(r.charged, 22u);

    manager(2, 0, 127, 0, 0, 31, 5, 0);
    r = rig.run(natives::g2d_entry_oam_manager_affine, {mgr, matrix});
    EXPECT_EQ(r.r0, 5u);
    EXPECT_EQ(r.charged, 45u);
    EXPECT_EQ(next_affine(), 6u);
    // A group spans four entries, 32 bytes, and its four parameters sit in the last halfword of
    // each, at +6. For group 5 of type 2 that is 2 x 0x540 + 160 + 0x106, then steps of 8.
    const uint32_t d = shadow + 2 * 0x540 + 32 * 5 + 0x106;
    EXPECT_EQ(rig.ram().read(d, 2), 0x100u);
    EXPECT_EQ(rig.ram().read(d + 8, 2), 0xFF80u);
    EXPECT_EQ(rig.ram().read(d + 16, 2), 0x12u);
    EXPECT_EQ(rig.ram().read(d + 24, 2), 0xFFFFu);
}

TEST_F(OamManager, ResetModeZeroHidesEveryEntry) {
    manager(0, 0, 127, 100, 3, 31, 20, 0);
    for (uint32_t i = 0; i < 128; ++i) rig.ram().set_u32(shadow + 0x100 + 8 * i, 0x12345678);
    const auto r = rig.run(natives::g2d_reset_oam_manager, {mgr});
    EXPECT_EQ(r.charged, 795u);
    // Only the low halfword is replaced, by 0xC0, which is 192, the first line below the 192
    // visible ones. The upper halfword 0x1234 must survive, so a word-sized store would break
    // this.
    for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(rig.ram().u32(shadow + 0x100 + 8 * i), 0x123400C0u) << i;
    // A reset also rewinds both next indices to the start of their ranges, here from 100 to 0 and
    // from 20 to 3.
    EXPECT_EQ(next(), 0u);
    EXPECT_EQ(next_affine(), 3u);
    // An empty range writes nothing and charges 26.
    manager(0, 5, 4, 5, 0, 0, 0, 0);
    EXPECT_EQ(rig.run(natives::g2d_reset_oam_manager, {mgr}).charged, 26u);
}

TEST_F(OamManager, ResetBlockModeFillsByCpuOrDma) {
    // DMA channel variable above 3: the CPU fill.
    rig.ram().set_u32(channel_var, 4);
    // Entries 2 to 9 are 8 x 8 = 64 bytes. They begin 16 bytes into a 32-byte cache line and so
    // touch three lines, which is where the 3 in the charge comes from.
    manager(1, 2, 9, 3, 1, 5, 2, 1);
    auto r = rig.run(natives::g2d_reset_oam_manager, {mgr});
    // 52, DC_InvalidateRange of 64 bytes from a line offset of 16: 4 x 3 + 3.
    EXPECT_EQ(r.charged, 52u + 15 + stub);
    // The first argument differs between the two fills: the CPU fill starts with the value 0xC0,
    // the DMA fill below with the channel.
    EXPECT_EQ(CallRecorder::calls(rig.ram()), (std::vector<std::pair<uint32_t, uint32_t>>{{calls::fill_cpu, 0xC0}}));
    EXPECT_EQ(next(), 2u);
    EXPECT_EQ(next_affine(), 1u);

    // A channel: the DMA fill with (channel, start, 0xC0, size, 1); an inverted range has size 0 (44 + 3,
    // and one line invalidated).
    rig.ram().set_u32(CallRecorder::list, 0);
    rig.ram().set_u32(channel_var, 2);
    manager(1, 2, 1, 1, 0, 0, 0, 1);
    r = rig.run(natives::g2d_reset_oam_manager, {mgr});
    EXPECT_EQ(r.charged, 47u + 7 + stub);
    EXPECT_EQ(CallRecorder::calls(rig.ram()), (std::vector<std::pair<uint32_t, uint32_t>>{{calls::fill_dma, 2}}));
}

TEST_F(OamManager, ApplyModeZeroCopiesAttributesAndAffineParameters) {
    struct Row {
        uint32_t type, oam;
        uint64_t per_copy;
    };
    for (const Row& row : {Row{0, 0x07000000, 3}, Row{1, 0x07000400, 4}}) {
        // Fills shadow entries 1 to 8 with rising bytes from 0x40 and marks OAM with 0xEE, so a
        // byte the native leaves alone can be told from one it copies.
        for (uint32_t i = 0; i < 0x40; ++i) {
            rig.ram().set_u8(shadow + 0x540 * row.type + 0x100 + 8 + i, uint8_t(0x40 + i));
            rig.ram().set_u8(row.oam + i, 0xEE);
        }
        // Entries 1 and 2 are in range, and so is affine group 0, whose parameters lie in entries
        // 0 to 3. Entries 0 and 3 thus receive their last halfword only.
        manager(row.type, 1, 2, 3, 0, 0, 1, 0);
        const auto r = rig.run(natives::g2d_apply_oam_manager, {mgr});
        // Entries 1 and 2: three halfwords each; the fourth (an affine parameter) only from the group.
        EXPECT_EQ(rig.bytes(row.oam + 8, 8), (std::vector<uint8_t>{0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47}));
        EXPECT_EQ(rig.bytes(row.oam + 16, 8), (std::vector<uint8_t>{0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F}));
        EXPECT_EQ(rig.bytes(row.oam + 24, 8), (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x56, 0x57}));
        EXPECT_EQ(rig.ram().u8(row.oam + 6), 0x00u);  // group 0 parameter 0 is at shadow +0x106 (not set: 0)
        EXPECT_EQ(rig.ram().u8(row.oam + 14), 0x46u);
        EXPECT_EQ(rig.ram().u8(row.oam + 22), 0x4Eu);
        // 32 + 13 x 2 + 25 + 23, the copies' own charges (6 bytes: 18, 2 bytes: 8) and the loaders'.
        EXPECT_EQ(r.charged, 32u + 26 + 48 + 2 * 18 + 4 * 8 + 6 * row.per_copy) << row.type;
    }
}

TEST_F(OamManager, ApplyThroughAnotherCopyRoutineAndEmptyRanges) {
    // One entry in range, and the affine range 1 to 0 is empty, so the table's third routine is
    // called exactly once, with the address of entry 3 as its source.
    manager(2, 3, 3, 4, 1, 0, 0, 0);
    auto r = rig.run(natives::g2d_apply_oam_manager, {mgr});
    EXPECT_EQ(CallRecorder::calls(rig.ram()),
              (std::vector<std::pair<uint32_t, uint32_t>>{{other_copy, shadow + 2 * 0x540 + 0x100 + 24}}));
    // 32 + 13, plus 3 for the empty affine range.
    EXPECT_EQ(r.charged, 45u + 3 + stub);

    rig.ram().set_u32(CallRecorder::list, 0);
    // With both ranges empty no copy routine is called at all, even though type 0 has a valid one
    // in the table.
    manager(0, 5, 4, 5, 1, 0, 0, 0);
    r = rig.run(natives::g2d_apply_oam_manager, {mgr});
    EXPECT_TRUE(CallRecorder::calls(rig.ram()).empty());
    EXPECT_EQ(r.charged, 32u + 3 - 1);
}

TEST_F(OamManager, ApplyBlockModeFlushesAndLoads) {
    // Mode 1 loads the whole range in one DMA call. Entries 2 to 5 are 32 bytes, but they start in
    // the middle of a cache line and so span two lines.
    manager(0, 2, 5, 0, 0, 0, 0, 1);
    auto r = rig.run(natives::g2d_apply_oam_manager, {mgr});
    const uint32_t src = shadow + 0x100 + 16;
    EXPECT_EQ(CallRecorder::calls(rig.ram()), (std::vector<std::pair<uint32_t, uint32_t>>{{calls::dma_load_main, src}}));
    // 29, DC_FlushRange of 32 bytes at a line offset of 0x10: 5 x 2 + 4.
    EXPECT_EQ(r.charged, 29u + 14 + stub);
    rig.ram().set_u32(CallRecorder::list, 0);
    manager(1, 2, 5, 0, 0, 0, 0, 1);
    r = rig.run(natives::g2d_apply_oam_manager, {mgr});
    EXPECT_EQ(CallRecorder::calls(rig.ram()),
              (std::vector<std::pair<uint32_t, uint32_t>>{{calls::dma_load_sub, src + 0x540}}));
    EXPECT_EQ(r.charged, 31u + 14 + stub);
}

TEST(OamNatives, CpuLoadOamCopiesSixBytes) {
    MemRig rig;
    rig.start();
    for (uint32_t i = 0; i < 8; ++i) rig.ram().set_u8(0x02301000 + i, uint8_t(i + 1));
    // The arguments are source, byte offset into OAM and size. The charge of 21 is the 18 of a
    // 6-byte copy plus 3 for the main loader; the sub loader adds 4, as in the apply test.
    auto r = rig.run(natives::g2d_cpu_load_oam_main, {0x02301000, 8, 6});
    EXPECT_EQ(r.charged, 21u);
    EXPECT_EQ(rig.bytes(0x07000008, 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 0}));
    r = rig.run(natives::g2d_cpu_load_oam_sub, {0x02301000, 8, 6});
    EXPECT_EQ(r.charged, 22u);
    EXPECT_EQ(rig.bytes(0x07000408, 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 0}));
}

// The record holds the data address at +0, the count of unread bits at +4 and the current byte at
// +5. Bits are taken from the top of what is left. In the first row the two bits 11 are followed
// by the top bit of 0xA0, which gives 111 = 7. Each byte loaded adds 24 to a base charge of 13.
TEST(OamNatives, BitReaderTable) {
    MemRig rig;
    rig.start();
    const uint32_t rec = 0x02301000, data = 0x02302000;
    rig.put(data, {0xA0, 0x5C, 0xFF});
    struct Row {
        uint8_t left, current;
        uint32_t n;
        uint32_t r0;
        uint64_t charge;
        uint32_t address;
        uint8_t left_after, current_after;
    };
    const Row rows[] = {
        {2, 0x03, 3, 7, 37, data + 1, 7, 0xA0},     // 2 bits left: one byte loaded
        {5, 0xE8, 2, 1, 13, data, 3, 0xE8},         // bits 4-3 of 0xE8
        {0, 0x00, 8, 0xA0, 37, data + 1, 0, 0xA0},  // a whole byte
        {3, 0xFF, 0, 0, 13, data, 3, 0xFF},         // no bits
        {3, 0x07, 12, 0, 61, data + 2, 7, 0x5C},    // more than 8 bits: two bytes consumed, nothing read
    };
    for (const Row& row : rows) {
        rig.ram().set_u32(rec, data);
        rig.ram().set_u8(rec + 4, row.left);
        rig.ram().set_u8(rec + 5, row.current);
        const auto r = rig.run(natives::g2d_bit_reader_read, {rec, row.n});
        EXPECT_EQ(r.r0, row.r0) << row.n;
        EXPECT_EQ(r.charged, row.charge) << row.n;
        EXPECT_EQ(rig.ram().u32(rec), row.address) << row.n;
        EXPECT_EQ(rig.ram().u8(rec + 4), row.left_after) << row.n;
        EXPECT_EQ(rig.ram().u8(rec + 5), row.current_after) << row.n;
    }
}

TEST(OamNatives, DisplaySetters) {
    MemRig rig;
    const uint32_t saved_mode = 0x02301000, on_flag = 0x02301004, swap = 0x02301008;
    const uint32_t bg_main = 0x02301100, bg_sub = 0x02301200;
    rig.word(lit::disp_saved_mode, saved_mode).word(lit::disp_on_flag, on_flag).word(lit::lcd_swap_register, swap);
    rig.word(lit::bg_visible_main, bg_main).word(lit::bg_visible_sub, bg_sub);
    rig.start();
    Ram& ram = rig.ram();

    ram.set_u32(0x04000000, 0x00031234);
    // A saved mode other than 0 goes into bits 16-17, so mode 2 replaces the 3 there. With a saved
    // mode of 0, as below, bit 16 is set and bit 17 keeps its value.
    ram.set_u16(saved_mode, 2);
    EXPECT_EQ(rig.run(natives::gx_disp_on, {}).charged, 0u);
    EXPECT_EQ(ram.u32(0x04000000), 0x00021234u);
    EXPECT_EQ(ram.read(on_flag, 2), 1u);
    ram.set_u16(saved_mode, 0);
    ram.set_u32(0x04000000, 0x00021234);
    rig.run(natives::gx_disp_on, {});
    EXPECT_EQ(ram.u32(0x04000000), 0x00031234u);

    rig.run(natives::g2x_set_blend_alpha, {0x04000050, 1, 0x3E, 16, 0});
    // Made up of 1 in the low bits, the constant 0x40, 0x3E shifted up by 8, and 16 in the upper
    // halfword. With just the register given, the second call leaves the bare 0x40.
    EXPECT_EQ(ram.u32(0x04000050), 0x00103E41u);
    rig.run(natives::g2x_set_blend_alpha, {0x04001050});
    EXPECT_EQ(ram.u32(0x04001050), 0x40u);

    ram.set_u16(swap, 0x0123);
    rig.run(natives::display_set_lcd_swap, {1});
    EXPECT_EQ(ram.read(swap, 2), 0x8123u);
    // The argument is not a plain true or false: 2 clears bit 15 just as 0 would, and the other
    // bits of the register stay as they were.
    rig.run(natives::display_set_lcd_swap, {2});
    EXPECT_EQ(ram.read(swap, 2), 0x0123u);

    // The arguments are value, screen and layer. The word written is at 4 + 4 x layer in the
    // screen's block, so layer 3 lands at +16.
    rig.run(natives::gfx_set_bg_visible_flag, {0x77, 1, 3});
    EXPECT_EQ(ram.u32(bg_sub + 16), 0x77u);
    rig.run(natives::gfx_set_bg_visible_flag, {0x55, 0, 0});
    EXPECT_EQ(ram.u32(bg_main + 4), 0x55u);
    // Screen 2 and layer 4 are out of range and must write nothing. The loop searches both blocks
    // for 0x99 to show it.
    rig.run(natives::gfx_set_bg_visible_flag, {0x99, 2, 0});
    rig.run(natives::gfx_set_bg_visible_flag, {0x99, 0, 4});
    for (uint32_t i = 0; i < 0x100; i += 4) {
        EXPECT_NE(ram.u32(bg_main + i), 0x99u);
        EXPECT_NE(ram.u32(bg_sub + i), 0x99u);
    }
}

// Sprite records: 256 of 56 bytes from `records`.
class Sprites : public ::testing::Test {
protected:
    // Each head array has 64 words, one per priority, and heads1 follows heads0 directly. Loops
    // over 128 words from heads0 therefore cover both.
    static constexpr uint32_t records = 0x02330000, heads0 = 0x02334000, heads1 = 0x02334100;
    static constexpr uint32_t holder = 0x02334200, cleared = 0x02334204, set_word = 0x02334208;
    void SetUp() override {
        rig.word(lit::list0_heads, heads0).word(lit::list1_heads, heads1).word(lit::first_record, holder);
        const uint32_t draw[] = {heads0, cleared, heads1, set_word, holder};
        for (uint32_t i = 0; i < 5; ++i) rig.word(lit::draw_all + 4 * i, draw[i]);
        const uint32_t recorded[] = {calls::draw_prepare, calls::draw_list0, calls::draw_list1,
                                     calls::between_passes, calls::draw_last};
        CallRecorder::place(rig.image(), recorded);
        rig.start();
        stub = recorder_cost(rig, calls::draw_last);
        Ram& ram = rig.ram();
        ram.set_u32(holder, records);
        // Junk heads prove that the sorter clears them itself; a head left over would be followed
        // as a record.
        for (uint32_t i = 0; i < 128; ++i) ram.set_u32(heads0 + 4 * i, 0xDEAD0000);  // both arrays
        sprite(0, true, 5, 0);
        sprite(1, true, 5, 0);
        sprite(2, false, 5, 0);
        sprite(3, true, 1, 2);    // active but not listed
        sprite(4, true, 70, 1);   // second list, priority clamped to 63
        sprite(255, true, 0, 0);
        ram.set_u32(cleared, 7);
    }
    // Sets the bytes the natives look at: priority at +25, active at +27 and flags at +36. The
    // link at +40 gets 0xBEEF, so a record that was never put in a list can be recognised.
    void sprite(uint32_t i, bool active, uint8_t priority, uint8_t flags) {
        const uint32_t rec = records + 56 * i;
        rig.ram().set_u8(rec + 25, priority);
        rig.ram().set_u8(rec + 27, active ? 1 : 0);
        rig.ram().set_u8(rec + 36, flags);
        rig.ram().set_u32(rec + 40, 0xBEEF);
    }
    static uint32_t rec(uint32_t i) { return records + 56 * i; }
    MemRig rig;
    uint64_t stub = 0;
};

TEST_F(Sprites, PriorityListsInReverseRecordOrder) {
    const auto r = rig.run(natives::sprite_build_priority_lists, {});
    Ram& ram = rig.ram();
    // Records are visited in rising order and each is put at the front of its list. Record 1
    // therefore comes before record 0, whose link is 0 and ends the list.
    EXPECT_EQ(ram.u32(heads0 + 4 * 5), rec(1));
    EXPECT_EQ(ram.u32(rec(1) + 40), rec(0));
    EXPECT_EQ(ram.u32(rec(0) + 40), 0u);
    EXPECT_EQ(ram.u32(heads0), rec(255));
    EXPECT_EQ(ram.u32(heads1 + 4 * 63), rec(4));
    EXPECT_EQ(ram.u32(rec(2) + 40), 0xBEEFu);
    EXPECT_EQ(ram.u32(rec(3) + 40), 0xBEEFu);
    uint32_t filled = 0;
    for (uint32_t i = 0; i < 128; ++i) filled += ram.u32(heads0 + 4 * i) != 0;
    // Priorities 5 and 0 of the first list and 63 of the second are in use; the other 125 heads
    // must be zero.
    EXPECT_EQ(filled, 3u);
    EXPECT_EQ(r.charged, 2124u + 14 * 4 + 3);
}

TEST_F(Sprites, DrawAllRunsThreePasses) {
    const auto r = rig.run(natives::sprite_draw_all, {});
    using Calls = std::vector<std::pair<uint32_t, uint32_t>>;
    // The first two passes follow the lists from priority 0 upwards for 5, 0 and so on only as the
    // lists say, while the last pass ignores them and takes active records in table order, so
    // record 3 appears there alone.
    const Calls expected = {
        {calls::draw_prepare, rec(1)}, {calls::draw_list0, rec(1)},   {calls::draw_prepare, rec(0)},
        {calls::draw_list0, rec(0)},   {calls::draw_prepare, rec(255)}, {calls::draw_list0, rec(255)},
        {calls::between_passes, 0},    {calls::draw_prepare, rec(4)}, {calls::draw_list1, rec(4)},
        {calls::draw_last, rec(0)},    {calls::draw_last, rec(1)},    {calls::draw_last, rec(3)},
        {calls::draw_last, rec(4)},    {calls::draw_last, rec(255)},
    };
    EXPECT_EQ(CallRecorder::calls(rig.ram()), expected);
    EXPECT_EQ(rig.ram().u32(cleared), 0u);
    EXPECT_EQ(rig.ram().u32(set_word), 1u);
    // Drawing builds the lists first, so the full charge of the list builder is part of the total.
    const uint64_t lists = 2124 + 14 * 4 + 3;
    EXPECT_EQ(r.charged, lists + 2449 + 5 * (3 + 3 + 1 + 1) + 2 * 5 + expected.size() * stub);
}

// Cell entries copied with flips, matrices, offsets and culling.
class CellOams : public ::testing::Test {
protected:
    static constexpr uint32_t widths = 0x02340000, heights = 0x02340020, cell = 0x02340100;
    static constexpr uint32_t entries = 0x02340200, dst = 0x02341000, pos = 0x02342000;
    static constexpr uint32_t matrix = 0x02343000, offset = 0x02343100;
    // k3 has zeros in bit 8 and bits 25-29, k4 in bits 0-7 and 16-24. These are the places where
    // the expected words below show the affine bits and the position.
    static constexpr uint32_t k3 = 0xC1FFFEFF, k4 = 0xFE00FF00;
    void SetUp() override {
        const uint32_t bits[] = {0xC000C000, widths, heights, 0x01FF0000, k3, k4};
        for (uint32_t i = 0; i < 6; ++i) rig.word(lit::cell_bits + 4 * i, bits[i]);
        rig.start();
        // Square, wide and tall shapes, sizes 0-3 (index shape x 8 + size x 2).
        const uint16_t w[] = {8, 16, 32, 64, 16, 32, 32, 64, 8, 8, 16, 32};
        const uint16_t h[] = {8, 16, 32, 64, 8, 8, 16, 32, 16, 32, 32, 64};
        for (uint32_t i = 0; i < 12; ++i) {
            rig.ram().set_u16(widths + 2 * i, w[i]);
            rig.ram().set_u16(heights + 2 * i, h[i]);
        }
        rig.ram().set_u32(cell + 4, entries);
    }
    // One 6-byte cell entry from attributes 0 and 1 (attribute 2 = 0x0042).
    void entry(uint32_t i, uint16_t a0, uint16_t a1) {
        rig.ram().set_u16(entries + 6 * i, a0);
        rig.ram().set_u16(entries + 6 * i + 2, a1);
        rig.ram().set_u16(entries + 6 * i + 4, 0x0042);
        rig.ram().set_u16(cell, uint16_t(i + 1));
    }
    // A matrix or offset address of 0 means that the step is left out.
    NativeResult run(uint32_t max, uint32_t mtx, uint32_t off, uint32_t affine, uint32_t flips) {
        return rig.run(natives::sprite_copy_cell_oams, {dst, pos, max, cell, mtx, off, affine, flips});
    }
    MemRig rig;
};

TEST_F(CellOams, PlainCopiesAndZeroCount) {
    entry(0, 0x0014, 0x000A);
    entry(1, 0x4015, 0x400B);
    auto r = run(0, 0, 0, 0, 0);
    EXPECT_EQ(r.r0, 0u);
    EXPECT_EQ(r.charged, 28u);
    r = run(5, 0, 0, 0, 0);
    EXPECT_EQ(r.r0, 2u);
    EXPECT_EQ(r.charged, 34u * 2 + 28 + 4);
    // Output entries are 8 bytes apart although the source entries take 6, so the second one is at
    // dst + 8.
    EXPECT_EQ(rig.ram().u32(dst + 8), 0x400B4015u);
    EXPECT_EQ(rig.ram().read(dst + 12, 2), 0x42u);
}

TEST_F(CellOams, OffsetFlipAndCulling) {
    struct Row {
        const char* name;
        uint16_t a0, a1;
        int32_t ox, oy;
        uint32_t flips;
        bool kept;
        uint32_t attrs;      // the word written when kept
        int32_t px, py;      // the position written
        uint64_t extra;      // charge beyond 34n + 32
    };
    const Row rows[] = {
        // 8 x 8 at (10, 20) moved by (5, 3).
        {"offset", 0x0014, 0x000A, 0x5000, 0x3000, 0, true, 0x000F0017, 61440, 94208, 14 + 73},
        // X = 0x1FF (-1) flipped horizontally: x' = -(8 - 1) x 4096.
        {"hflip", 0x0000, 0x01FF, 0, 0, 1, true, 0x01F90000, -28672, 0, 14 + 73},
        // Vertical flip of a 16 x 8 wide sprite at Y = -12: y' = -(8 - 12) x 4096.
        {"vflip", 0x40F4, 0x0000, 0, 0, 2, true, 0x00004004, 0, 16384, 14 + 73},
        {"left", 0x0000, 0x01D8, 0, 0, 0, false, 0, -163840, 0, 14 + 48},
        {"right", 0x0000, 0x00FF, 0x2000, 0, 0, false, 0, 0x101000, 0, 14 + 50},
        {"top", 0x0080, 0x0000, 0, 0, 0, false, 0, 0, -524288, 14 + 53},
        {"bottom", 0x007F, 0x0000, 0, 0x42000, 0, false, 0, 0, 0xC1000, 14 + 55},
    };
    for (const Row& row : rows) {
        entry(0, row.a0, row.a1);
        rig.ram().set_u32(offset, uint32_t(row.ox));
        rig.ram().set_u32(offset + 4, uint32_t(row.oy));
        rig.ram().set_u32(dst, 0);
        const auto r = run(1, 0, offset, 0, row.flips);
        EXPECT_EQ(r.r0, row.kept ? 1u : 0u) << row.name;
        EXPECT_EQ(r.charged, 34u + 32 + row.extra) << row.name;
        // The position is written even for a culled entry, so it is checked in every row, unlike
        // the attribute word.
        EXPECT_EQ(rig.ram().i32(pos), row.px) << row.name;
        EXPECT_EQ(rig.ram().i32(pos + 4), row.py) << row.name;
        if (row.kept) {
            EXPECT_EQ(rig.ram().u32(dst), row.attrs) << row.name;
        }
    }
}

TEST_F(CellOams, CulledEntryGivesItsSlotToTheNext) {
    entry(0, 0x0000, 0x01D8);  // off the left edge
    entry(1, 0x0014, 0x000A);
    rig.ram().set_u32(offset, 0);
    rig.ram().set_u32(offset + 4, 0);
    // The return value counts kept entries, not visited ones. The second entry overwrites slot 0
    // of both outputs, and its X of 10 gives 40960.
    const auto r = run(2, 0, offset, 0, 0);
    EXPECT_EQ(r.r0, 1u);
    EXPECT_EQ(rig.ram().u32(dst), 0x000A0014u);
    EXPECT_EQ(rig.ram().i32(pos), 40960);
    EXPECT_EQ(r.charged, 34u * 2 + 32 + 14 + 48 + 14 + 73);
}

TEST_F(CellOams, AffineAndDoubleSize) {
    // Identity matrix, affine index 3, a 16 x 16 sprite at (20, 30).
    const int32_t identity[] = {4096, 0, 0, 4096};
    for (uint32_t p = 0; p < 4; ++p) rig.ram().set_u32(matrix + 4 * p, uint32_t(identity[p]));
    entry(0, 0x001E, 0x4014);
    auto r = run(1, matrix, 0, 3, 0);
    EXPECT_EQ(r.r0, 1u);
    EXPECT_EQ(r.charged, 34u + 32 + 117 + 73);
    // 81921 is 20 x 4096 + 1 and 122881 is 30 x 4096 + 1; the extra 1 is in the fraction and does
    // not reach the attribute word.
    EXPECT_EQ(rig.ram().i32(pos), 81921);
    EXPECT_EQ(rig.ram().i32(pos + 4), 122881);
    // Affine bit 8 and index 3 in bits 25-29 kept, X 20 and Y 30 placed.
    EXPECT_EQ(rig.ram().u32(dst), 0x4614011Eu);

    // Double size, scale 2, flipped vertically: x'' and y'' move by half the size; the flip bits of
    // attribute 1 survive the affine bits.
    const int32_t scale2[] = {8192, 0, 0, 8192};
    for (uint32_t p = 0; p < 4; ++p) rig.ram().set_u32(matrix + 4 * p, uint32_t(scale2[p]));
    entry(0, 0x0300, 0x2000);
    r = run(1, matrix, 0, 0, 2);
    EXPECT_EQ(r.r0, 1u);
    EXPECT_EQ(r.charged, 34u + 32 + 136 + 10 + 73);
    // In whole pixels the result is (12, -4), each again with 1 in the fraction. The attribute
    // word shows it as X 0x00C and Y 0xFC.
    EXPECT_EQ(rig.ram().i32(pos), 49153);
    EXPECT_EQ(rig.ram().i32(pos + 4), -16383);
    EXPECT_EQ(rig.ram().u32(dst), 0x200C03FCu);
}

TEST_F(CellOams, ReachedFromGameCodeWithStackArguments) {
    // Through a `bl` from game code the last four arguments come from the caller's stack.
    const int32_t identity[] = {4096, 0, 0, 4096};
    for (uint32_t p = 0; p < 4; ++p) rig.ram().set_u32(matrix + 4 * p, uint32_t(identity[p]));
    entry(0, 0x001E, 0x4014);
    // Same input as the identity case above, so the same word must come out. The affine index 3 is
    // the seventh argument and reaches bits 25-29 only if the stack words are read in the right
    // order.
    const uint32_t r0 = rig.rig().call_from_code(0x0204948C, {dst, pos, 1, cell, matrix, 0, 3, 0});
    EXPECT_EQ(r0, 1u);
    EXPECT_EQ(rig.ram().u32(dst), 0x4614011Eu);
    EXPECT_EQ(rig.ram().i32(pos), 81921);
}

}  // namespace
}  // namespace vl::test
