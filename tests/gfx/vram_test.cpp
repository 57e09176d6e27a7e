/*
 * Checks how control bytes place VRAM banks and how reads, writes, slot lookups and window copies
 * then see the bytes. Decoding and Mapping values are tested on their own first. The later tests
 * start from a fresh Vram, map banks with control(), put marker bytes in through write() or
 * straight into banks, and look for them by another route. Overlapping banks are ORed together, so
 * several markers use separate bits that show which banks took part.
 */
#include "gfx/vram.hpp"

#include <gtest/gtest.h>

namespace vl {
namespace {

using Tag = Mapping::Tag;

// Builds an enabled control byte: bit 7 is the enable, MST sits in the low three bits and OFS
// starts at bit 3. control(3, 2) is 0x80 | 3 | 0x10 = 0x93. The arguments are not masked, so mst
// must stay below 8 and ofs below 4.
uint8_t control(uint32_t mst, uint32_t ofs) { return uint8_t(0x80 | mst | ofs << 3); }

// Every bank x MST x OFS cell of the bank control table.
TEST(Vram, ControlDecodingCoversEveryCell) {
    struct Row {
        size_t bank;
        uint32_t mst;
        // Indexed by OFS. Where the placement ignores OFS the same mapping is repeated four times,
        // which checks that the OFS bits change nothing there.
        Mapping by_ofs[4];
    };
    const auto C = Mapping::cpu;
    const Mapping off = Mapping::off();
    // For F and G, OFS bit 0 adds 0x4000 and bit 1 adds 0x10000, so OFS 3 gives 0x06014000, or
    // unit 5 when counted in 0x4000 steps. For A and B under MST 2 only OFS bit 0 counts, so OFS 2
    // falls back to 0x06400000.
    const Row rows[] = {
        // A and B
        {0, 0, {C(0x06800000), C(0x06800000), C(0x06800000), C(0x06800000)}},
        {1, 0, {C(0x06820000), C(0x06820000), C(0x06820000), C(0x06820000)}},
        {0, 1, {C(0x06000000), C(0x06020000), C(0x06040000), C(0x06060000)}},
        {1, 1, {C(0x06000000), C(0x06020000), C(0x06040000), C(0x06060000)}},
        {0, 2, {C(0x06400000), C(0x06420000), C(0x06400000), C(0x06420000)}},
        {1, 2, {C(0x06400000), C(0x06420000), C(0x06400000), C(0x06420000)}},
        {0, 3, {Mapping::tex_image(0), Mapping::tex_image(1), Mapping::tex_image(2), Mapping::tex_image(3)}},
        {1, 3, {Mapping::tex_image(0), Mapping::tex_image(1), Mapping::tex_image(2), Mapping::tex_image(3)}},
        {0, 4, {off, off, off, off}},
        {1, 5, {off, off, off, off}},
        // C and D
        {2, 0, {C(0x06840000), C(0x06840000), C(0x06840000), C(0x06840000)}},
        {3, 0, {C(0x06860000), C(0x06860000), C(0x06860000), C(0x06860000)}},
        {2, 1, {C(0x06000000), C(0x06020000), C(0x06040000), C(0x06060000)}},
        {3, 1, {C(0x06000000), C(0x06020000), C(0x06040000), C(0x06060000)}},
        {2, 2, {Mapping::arm7(), Mapping::arm7(), Mapping::arm7(), Mapping::arm7()}},
        {3, 2, {Mapping::arm7(), Mapping::arm7(), Mapping::arm7(), Mapping::arm7()}},
        {2, 3, {Mapping::tex_image(0), Mapping::tex_image(1), Mapping::tex_image(2), Mapping::tex_image(3)}},
        {3, 3, {Mapping::tex_image(0), Mapping::tex_image(1), Mapping::tex_image(2), Mapping::tex_image(3)}},
        {2, 4, {C(0x06200000), C(0x06200000), C(0x06200000), C(0x06200000)}},
        {3, 4, {C(0x06600000), C(0x06600000), C(0x06600000), C(0x06600000)}},
        {2, 5, {off, off, off, off}},
        {3, 5, {off, off, off, off}},
        // E
        {4, 0, {C(0x06880000), C(0x06880000), C(0x06880000), C(0x06880000)}},
        {4, 1, {C(0x06000000), C(0x06000000), C(0x06000000), C(0x06000000)}},
        {4, 2, {C(0x06400000), C(0x06400000), C(0x06400000), C(0x06400000)}},
        {4, 3, {Mapping::tex_palette(0), Mapping::tex_palette(0), Mapping::tex_palette(0), Mapping::tex_palette(0)}},
        {4, 4, {Mapping::bg_ext_a(0), Mapping::bg_ext_a(0), Mapping::bg_ext_a(0), Mapping::bg_ext_a(0)}},
        {4, 5, {off, off, off, off}},
        // F and G
        {5, 0, {C(0x06890000), C(0x06890000), C(0x06890000), C(0x06890000)}},
        {6, 0, {C(0x06894000), C(0x06894000), C(0x06894000), C(0x06894000)}},
        {5, 1, {C(0x06000000), C(0x06004000), C(0x06010000), C(0x06014000)}},
        {6, 1, {C(0x06000000), C(0x06004000), C(0x06010000), C(0x06014000)}},
        {5, 2, {C(0x06400000), C(0x06404000), C(0x06410000), C(0x06414000)}},
        {6, 2, {C(0x06400000), C(0x06404000), C(0x06410000), C(0x06414000)}},
        {5, 3, {Mapping::tex_palette(0), Mapping::tex_palette(1), Mapping::tex_palette(4), Mapping::tex_palette(5)}},
        {6, 3, {Mapping::tex_palette(0), Mapping::tex_palette(1), Mapping::tex_palette(4), Mapping::tex_palette(5)}},
        {5, 4, {Mapping::bg_ext_a(0), Mapping::bg_ext_a(1), Mapping::bg_ext_a(0), Mapping::bg_ext_a(1)}},
        {6, 4, {Mapping::bg_ext_a(0), Mapping::bg_ext_a(1), Mapping::bg_ext_a(0), Mapping::bg_ext_a(1)}},
        {5, 5, {Mapping::obj_ext_a(), Mapping::obj_ext_a(), Mapping::obj_ext_a(), Mapping::obj_ext_a()}},
        {6, 5, {Mapping::obj_ext_a(), Mapping::obj_ext_a(), Mapping::obj_ext_a(), Mapping::obj_ext_a()}},
        // H
        {7, 0, {C(0x06898000), C(0x06898000), C(0x06898000), C(0x06898000)}},
        {7, 1, {C(0x06200000), C(0x06200000), C(0x06200000), C(0x06200000)}},
        {7, 2, {Mapping::bg_ext_b(), Mapping::bg_ext_b(), Mapping::bg_ext_b(), Mapping::bg_ext_b()}},
        {7, 3, {off, off, off, off}},
        {7, 4, {off, off, off, off}},
        {7, 5, {off, off, off, off}},
        // I
        {8, 0, {C(0x068A0000), C(0x068A0000), C(0x068A0000), C(0x068A0000)}},
        {8, 1, {C(0x06208000), C(0x06208000), C(0x06208000), C(0x06208000)}},
        {8, 2, {C(0x06600000), C(0x06600000), C(0x06600000), C(0x06600000)}},
        {8, 3, {Mapping::obj_ext_b(), Mapping::obj_ext_b(), Mapping::obj_ext_b(), Mapping::obj_ext_b()}},
        {8, 4, {off, off, off, off}},
        {8, 5, {off, off, off, off}},
    };
    for (const Row& r : rows)
        for (uint32_t ofs = 0; ofs < 4; ++ofs) {
            // Decoding needs no Vram object: the bank number and the byte alone decide the result.
            const Mapping got = vram::decode_control(r.bank, control(r.mst, ofs));
            EXPECT_EQ(got, r.by_ofs[ofs]) << "bank " << r.bank << " mst " << r.mst << " ofs " << ofs << ": "
                                          << got.debug();
        }
    // MST 6 and 7, and bit 7 clear, unmap every bank.
    for (size_t bank = 0; bank < vram::bank_count; ++bank)
        for (uint32_t ofs = 0; ofs < 4; ++ofs) {
            EXPECT_EQ(vram::decode_control(bank, control(6, ofs)), off);
            EXPECT_EQ(vram::decode_control(bank, control(7, ofs)), off);
            // MST 1 maps every bank when enabled, so an off result here can only come from the
            // cleared bit 7. For OFS 0 the byte is 0x81 & 0x7F = 0x01.
            EXPECT_EQ(vram::decode_control(bank, uint8_t(control(1, ofs) & 0x7F)), off);
        }
}

TEST(Vram, MappingEqualityAndDebugForm) {
    EXPECT_EQ(Mapping::cpu(0x06000000), Mapping::cpu(0x06000000));
    EXPECT_NE(Mapping::cpu(0x06000000), Mapping::cpu(0x06020000));
    // Equal payloads under different tags must still differ.
    EXPECT_NE(Mapping::tex_image(1), Mapping::tex_palette(1));
    EXPECT_EQ((Mapping{Tag::BgExtB, 5}), Mapping::bg_ext_b());  // payloadless variants compare by tag
    // Addresses print in decimal: 0x06000000 is 100663296. Kinds without a payload print their
    // bare name.
    EXPECT_EQ(Mapping::cpu(0x06000000).debug(), "Cpu(100663296)");
    EXPECT_EQ(Mapping::tex_palette(4).debug(), "TexPalette(4)");
    EXPECT_EQ(Mapping::arm7().debug(), "Arm7");
    EXPECT_EQ(Mapping::off().debug(), "Off");
}

TEST(Vram, CpuViewWithMirrors) {
    Vram v;
    EXPECT_EQ(v.read(0x06000000), 0);
    v.write(0x06000000, 0x11);  // nothing mapped: dropped
    // Looks into the bank itself, because a read at an unmapped address gives 0 whether or not the
    // byte was stored somewhere.
    EXPECT_EQ(v.banks[0][0], 0);

    v.control(0, control(1, 0));  // A at 0x06000000
    v.write(0x06000000, 0x5A);
    // BG addresses repeat every 0x80000 bytes. 0x06080000 and 0x06180000 lie one and three lengths
    // above 0x06000000, so both reach byte 0 of bank A.
    EXPECT_EQ(v.read(0x06080000), 0x5A);  // one BG mirror length higher
    EXPECT_EQ(v.read(0x06180000), 0x5A);
    EXPECT_EQ(v.read(0x06020000), 0);     // beyond bank A's 128 KiB, nothing mapped
    EXPECT_EQ(v.read(0x06200000), 0);     // engine B BG: nothing there

    v.control(1, control(0, 0));  // B at LCDC 0x06820000
    v.write(0x06820010, 0x77);
    EXPECT_EQ(v.banks[1][0x10], 0x77);
    // 0x068C4010 - 0xA4000 = 0x06820010, which is byte 0x10 of B.
    EXPECT_EQ(v.read(0x068C4010), 0x77);  // LCDC mirrors every 0xA4000
    v.control(2, control(0, 0));          // C at 0x06840000
    // The sum is 0x068E4000, and taking off 0xA4000 leaves 0x06840000, so mirrors must work for
    // writes as well as reads.
    v.write(0x068A4000 + 0x40000, 0x33);  // mirror of 0x06840000
    EXPECT_EQ(v.banks[2][0], 0x33);

    EXPECT_EQ(v.read(0x06900000), 0);  // outside every region
    EXPECT_EQ(v.read(0x05FFFFFF), 0);
}

TEST(Vram, OverlappingBanksOrOnReadAndAllTakeWrites) {
    Vram v;
    v.control(0, control(1, 0));
    v.control(1, control(1, 0));
    v.write(0x06000004, 0x0F);
    EXPECT_EQ(v.banks[0][4], 0x0F);
    EXPECT_EQ(v.banks[1][4], 0x0F);
    // After the shared write both banks hold the same byte, which would hide the OR. Different
    // bytes are stored directly so that 0x30 | 0x05 = 0x35 can only come from both banks.
    v.banks[0][4] = 0x30;
    v.banks[1][4] = 0x05;
    EXPECT_EQ(v.read(0x06000004), 0x35);
    // F at 0x06004000 overlaps the middle of A.
    v.control(5, control(1, 1));
    v.banks[5][0] = 0x80;
    // This address is byte 0x4000 of A and of B, both still 0, and byte 0 of F, so 0x80 comes from
    // F alone.
    EXPECT_EQ(v.read(0x06004000), 0x80);
}

TEST(Vram, UnmappingKeepsContents) {
    Vram v;
    v.control(3, control(1, 2));  // D at 0x06040000
    v.write(0x06040008, 0x42);
    // The same control byte without its enable bit: 0x91 becomes 0x11.
    v.control(3, uint8_t(control(1, 2) & 0x7F));
    EXPECT_EQ(v.read(0x06040008), 0);
    EXPECT_EQ(v.banks[3][8], 0x42);
    v.control(3, control(2, 0));  // handed to the second processor: invisible here
    EXPECT_EQ(v.mappings[3], Mapping::arm7());
    EXPECT_EQ(v.read(0x06040008), 0);
    // Mapping the bank back exposes the old byte without a new write, so a mapping change must not
    // clear or copy bank data.
    v.control(3, control(1, 2));
    EXPECT_EQ(v.read(0x06040008), 0x42);
}

TEST(Vram, SlotSpaces) {
    Vram v;
    v.control(1, control(3, 2));  // B: texture image slot 2
    v.banks[1][0x10] = 0x21;
    // The offset counts from the start of the whole texture image space, not from the bank. Slots
    // are 0x20000 bytes, so slot 2 starts at 0x40000 and B's byte 0x10 is found at 0x40010.
    EXPECT_EQ(v.slot(Mapping::tex_image(0), 0x40010), 0x21);
    EXPECT_EQ(v.slot(Mapping::tex_image(0), 0x10), 0);
    EXPECT_EQ(v.slot(Mapping::tex_palette(0), 0x40010), 0);

    v.control(6, control(3, 3));  // G: texture palette unit 5
    v.banks[6][2] = 0x44;
    // OFS 3 decodes to palette unit 5, not 3, so the byte lies at 5 * 0x4000 + 2 = 0x14002.
    EXPECT_EQ(v.slot(Mapping::tex_palette(0), 5 * 0x4000 + 2), 0x44);

    v.control(5, control(4, 1));  // F: BG ext A slots 2-3
    v.banks[5][0] = 0x01;
    // F decodes to unit 1, which begins 0x4000 bytes in, so its byte 0 appears there and offset 0
    // stays empty.
    EXPECT_EQ(v.slot(Mapping::bg_ext_a(0), 0x4000), 0x01);
    EXPECT_EQ(v.slot(Mapping::bg_ext_a(0), 0x0000), 0);
    v.control(4, control(4, 0));  // E: BG ext A from 0, overlapping F at 0x4000
    v.banks[4][0x4000] = 0x10;
    // The OR rule holds in slot spaces too: 0x10 from E and 0x01 from F give 0x11.
    EXPECT_EQ(v.slot(Mapping::bg_ext_a(0), 0x4000), 0x11);

    v.control(7, control(2, 0));  // H: BG ext B
    v.banks[7][0x7FFF] = 0x99;
    EXPECT_EQ(v.slot(Mapping::bg_ext_b(), 0x7FFF), 0x99);
    // H holds 0x8000 bytes, so 0x7FFF is its last byte and 0x8000 is already past it.
    EXPECT_EQ(v.slot(Mapping::bg_ext_b(), 0x8000), 0);
    EXPECT_EQ(v.slot(Mapping::obj_ext_b(), 0x7FFF), 0);

    v.control(0, control(1, 1));  // A at 0x06020000: a Cpu kind must name the same base
    v.banks[0][3] = 0x66;
    EXPECT_EQ(v.slot(Mapping::cpu(0x06020000), 3), 0x66);
    EXPECT_EQ(v.slot(Mapping::cpu(0x06000000), 3), 0);
}

TEST(Vram, WindowCopy) {
    Vram v;
    v.control(0, control(1, 0));  // A at 0x06000000, below the window
    v.control(5, control(1, 1));  // F at 0x06004000
    v.control(6, control(1, 1));  // G at 0x06004000 too
    // If A took part, this 0xFF would swamp the OR at the start of the window. The expected 0x3C
    // is just 0x0C | 0x30.
    v.banks[0][0x4000] = 0xFF;
    v.banks[5][0] = 0x0C;
    v.banks[6][0] = 0x30;
    v.banks[5][0x3FFF] = 0x01;
    const auto w = v.window_copy(0x06004000, 0x8000);
    ASSERT_EQ(w.size(), 0x8000u);
    EXPECT_EQ(w[0], 0x3C);  // F | G, and A is left out although it overlaps
    EXPECT_EQ(w[0x3FFF], 0x01);
    // F and G are 0x4000 bytes each, so this is the first byte past both. The rest of the window
    // has no bank and is filled with 0.
    EXPECT_EQ(w[0x4000], 0);
    // A now starts inside the window, so it counts. F and G begin at offset 0x4000 and only two of
    // their bytes fit into a length of 0x4002, so copying must stop at the window's end.
    const auto clipped = v.window_copy(0x06000000, 0x4002);  // A from the start, F and G clipped
    EXPECT_EQ(clipped[0x4000], 0xFF);
    EXPECT_EQ(clipped[0x4001], 0);
    EXPECT_EQ(clipped.size(), 0x4002u);
}

}  // namespace
}  // namespace vl
