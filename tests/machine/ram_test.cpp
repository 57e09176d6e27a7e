#include "machine/ram.hpp"

#include <gtest/gtest.h>

#include "machine/rom.hpp"
#include "support/game_folder.hpp"
#include "support/image_builder.hpp"

namespace vl {
namespace {

using test::Autoload;
using test::GameFolder;
using test::ImageBuilder;

TEST(Ram, DecodingAndMirrors) {
    struct Case {
        uint32_t write, read;
        bool same;  // whether the byte shows at `read`
    };
    const Case cases[] = {
        {0x027FFE00, 0x023FFE00, true},  {0x027FFE00, 0x02BFFE00, true},  {0x027FFE00, 0x02FFFE00, true},
        {0x02FFFF9C, 0x023FFF9C, true},  {0x027E0010, 0x023E0010, false}, {0x027E0010, 0x027E0010, true},
        {0x023E0010, 0x027E0010, false}, {0x01FF8004, 0x00000004, true},  {0x01FF8004, 0x01FF0004, true},
        {0x05000402, 0x05000C02, true},  {0x07000000, 0x07FFF800, true},  {0x05000402, 0x07000402, false},
        {0x08000000, 0x08000000, true},  {0x03000000, 0x03000000, true},  {0x03000000, 0x03008000, false},
        {0x06900000, 0x06900000, true},  {0x02400000, 0x02000000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.write << " -> " << c.read);
        Ram r;
        r.set_u8(c.write, 0xA7);
        EXPECT_EQ(r.u8(c.read), c.same ? 0xA7 : 0);
    }
    Ram r;
    EXPECT_EQ(r.u8(0x03000000), 0);
    EXPECT_EQ(r.u8(0x04000130), 0);
    EXPECT_FALSE(r.io.contains(0x04000130));
    r.set_u8(0x027E0010, 1);
    EXPECT_EQ(r.dtcm[0x10], 1);
    r.set_u8(0x02000003, 2);
    EXPECT_EQ(r.main[3], 2);
    r.set_u8(0x060000FF, 3);  // VRAM with no bank mapped: lost, and not in io either
    EXPECT_EQ(r.u8(0x060000FF), 0);
    EXPECT_FALSE(r.io.contains(0x060000FF));
}

TEST(Ram, MultiByteAccessCrossesRegions) {
    Ram r;
    r.write(0x023FFFFE, 0x44332211, 4);
    EXPECT_EQ(r.main[0x3FFFFE], 0x11);
    EXPECT_EQ(r.main[0x3FFFFF], 0x22);
    EXPECT_EQ(r.main[0], 0x33);  // 0x02400000 is the mirror of 0x02000000
    EXPECT_EQ(r.main[1], 0x44);
    EXPECT_EQ(r.read(0x023FFFFE, 4), 0x44332211u);
    EXPECT_EQ(r.read(0x023FFFFF, 2), 0x3322u);
    EXPECT_EQ(r.read(0x023FFFFE, 0), 0u);
    r.set_u16(0x01FFFFFF, 0xBBAA);  // last ITCM mirror byte, then main RAM
    EXPECT_EQ(r.itcm[0x7FFF], 0xAA);
    EXPECT_EQ(r.main[0], 0xBB);
    r.set_u32(0x04000100, 0xDDCCBBAA);
    EXPECT_EQ(r.u32(0x04000100), 0xDDCCBBAAu);
    EXPECT_EQ(r.i32(0x04000100), int32_t(0xDDCCBBAA));
    EXPECT_EQ(r.read(0x04000101, 1), 0xBBu);
}

TEST(Ram, BankControlRegistersRemap) {
    Ram r;
    r.set_u8(0x04000240, 0x81);
    EXPECT_EQ(r.vram.mappings[0], Mapping::cpu(0x06000000));
    EXPECT_EQ(r.u8(0x04000240), 0x81);  // stored like any IO byte
    r.set_u8(0x06000010, 0x5C);
    EXPECT_EQ(r.u8(0x06000010), 0x5C);
    EXPECT_EQ(r.vram.banks[0][0x10], 0x5C);

    r.set_u8(0x04000247, 0x81);  // not a bank register
    EXPECT_EQ(r.u8(0x04000247), 0x81);
    for (size_t b = 1; b < vram::bank_count; ++b) EXPECT_EQ(r.vram.mappings[b], Mapping::off());

    // A word write reaches four registers byte by byte; H and I sit after the gap.
    r.set_u32(0x04000244, 0x83828180);  // E, F, G and the gap
    EXPECT_EQ(r.vram.mappings[4], Mapping::cpu(0x06880000));
    EXPECT_EQ(r.vram.mappings[5], Mapping::cpu(0x06000000));
    EXPECT_EQ(r.vram.mappings[6], Mapping::cpu(0x06400000));
    r.set_u16(0x04000248, 0x8281);
    EXPECT_EQ(r.vram.mappings[7], Mapping::cpu(0x06200000));
    EXPECT_EQ(r.vram.mappings[8], Mapping::cpu(0x06600000));
    const std::vector<uint8_t> block = {0x80};  // put remaps too
    r.put(0x04000240, block);
    EXPECT_EQ(r.vram.mappings[0], Mapping::cpu(0x06800000));
}

TEST(Ram, GeometryPortWritesAreNotStored) {
    Ram r;
    r.write(0x04000400, 0x12345678, 4);
    r.write(0x04000444, 0x01000111, 4);
    r.write(0x040005FC, 0x1, 4);
    EXPECT_FALSE(r.io.contains(0x04000400));
    EXPECT_FALSE(r.io.contains(0x04000444));
    EXPECT_FALSE(r.io.contains(0x040005FC));
    r.write(0x04000400, 0xBEEF, 2);  // narrower writes are only stored
    EXPECT_EQ(r.read(0x04000400, 2), 0xBEEFu);
    r.write(0x04000600, 0x40000000, 4);  // just past the command ports: stored
    EXPECT_EQ(r.u8(0x04000603), 0x40);
}

TEST(Ram, Traps) {
    Ram r;
    r.set_trap(0x0201E88D);
    EXPECT_TRUE(r.trapped(0x0201E88C));
    EXPECT_TRUE(r.trapped(0x0201E88D));
    EXPECT_FALSE(r.trapped(0x0201E88E));
    EXPECT_FALSE(r.trapped(0x0241E88C));  // mirror fetches ask the set, not the bitmap

    r.set_trap(0x01FF8000);
    EXPECT_TRUE(r.trap_set.contains(0x01FF8000));
    EXPECT_TRUE(r.trapped(0x01FF8000));
    r.set_trap(0x02400101);
    EXPECT_TRUE(r.trap_set.contains(0x02400100));
    EXPECT_TRUE(r.trapped(0x02400100));
    EXPECT_FALSE(r.trapped(0x02000100));

    r.set_trap(0x023FFFFE);  // last halfword of the bitmap
    EXPECT_TRUE(r.trapped(0x023FFFFE));
    r.set_trap(0x02000000);
    EXPECT_TRUE(r.trapped(0x02000000));
    EXPECT_FALSE(r.trapped(0x02000002));

    r.unset_trap(0x0201E88C);
    r.unset_trap(0x02400100);
    EXPECT_FALSE(r.trapped(0x0201E88C));
    EXPECT_FALSE(r.trapped(0x02400100));
    EXPECT_TRUE(r.trapped(0x023FFFFE));
}

// Copies the whole guest-visible state for comparisons of the block paths with byte stores.
void expect_same_memory(const Ram& a, const Ram& b) {
    EXPECT_EQ(a.main, b.main);
    EXPECT_EQ(a.dtcm, b.dtcm);
    EXPECT_EQ(a.itcm, b.itcm);
    EXPECT_EQ(a.pal, b.pal);
    EXPECT_EQ(a.oam, b.oam);
    EXPECT_EQ(a.vram.banks, b.vram.banks);
    EXPECT_EQ(a.vram.mappings, b.vram.mappings);
    EXPECT_EQ(a.io.entries(), b.io.entries());
}

TEST(Ram, PutGivesWhatByteStoresGive) {
    struct Case {
        uint32_t addr;
        size_t length;
    };
    const Case cases[] = {
        {0x02001000, 0x100},  // inside main
        {0x02A00000, 0x40},   // inside a mirror
        {0x023FFFF0, 0x20},   // runs off the end of main into its mirror
        {0x027DFFF0, 0x20},   // runs from the mirror into DTCM
        {0x027E3FF0, 0x20},   // runs out of DTCM back into the mirror
        {0x027E0000, 0x10},   // DTCM
        {0x01FFFFF0, 0x20},   // ITCM into main
        {0x02FFFFF8, 0x10},   // the last mirror into shared work RAM
        {0x0400023C, 0x10},   // over the bank control registers
        {0x05000000, 0x0},    // empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.addr << " + " << c.length);
        std::vector<uint8_t> bytes(c.length);
        for (size_t i = 0; i < c.length; ++i) bytes[i] = uint8_t(0x80 | (i * 13));
        Ram fast, slow;
        fast.put(c.addr, bytes);
        for (size_t i = 0; i < c.length; ++i) slow.set_u8(c.addr + uint32_t(i), bytes[i]);
        expect_same_memory(fast, slow);
    }
}

// A static image at 0x02000000 with a module-parameter block whose autoloads go to ITCM, DTCM, main RAM and
// across the main-RAM/DTCM boundary.
struct StaticGame {
    GameFolder g;
    ImageBuilder image{0x02000000, 0x100};
    std::vector<Autoload> autoloads;

    StaticGame() {
        image.code(0x02000000, "mov r0, #1\nbx lr\n");
        image.word(0x02000080, 0xCAFEF00D);  // inside the static BSS: must read 0 after construction
        autoloads = {
            {0x01FF8000, {1, 2, 3, 4}, 4},
            {0x027E0000, {5, 6, 7, 8, 9}, 3},
            {0x02200000, {10, 11, 12}, 0},
            {0x027DFFFE, {13, 14, 15, 16}, 2},
        };
        image.module_params(0x02000100, autoloads, 0x02000080, 0x02000090);
        g.static_image(image.base(), image.image());
    }
    Rom rom() const {
        auto r = Rom::open(g.content());
        EXPECT_TRUE(r) << r.error().message;
        return std::move(*r);
    }
};

TEST(Ram, ConstructionPlacesAutoloadsAndClearsBss) {
    StaticGame s;
    Ram r(s.rom());
    EXPECT_FALSE(r.crt0_entry);
    EXPECT_EQ(r.u32(0x02000000), 0xE3A00001u);  // mov r0, #1
    EXPECT_EQ(r.read(0x01FF8000, 4), 0x04030201u);
    EXPECT_EQ(r.u8(0x027E0004), 9);
    EXPECT_EQ(r.u8(0x02200002), 12);
    EXPECT_EQ(r.u8(0x027DFFFE), 13);
    EXPECT_EQ(r.u8(0x027DFFFF), 14);
    EXPECT_EQ(r.u8(0x027E0000), 15);  // the block's tail lands in DTCM, as byte stores put it
    EXPECT_EQ(r.u8(0x027E0001), 16);
    EXPECT_EQ(r.main[0x3E0000], 0);
    EXPECT_EQ(r.u8(0x027E0002), 0);  // its BSS
    EXPECT_EQ(r.u32(0x02000080), 0u);
    EXPECT_EQ(r.u8(0x02000090), 0);

    // The same image with the BSS words set shows the clearing happened (not just zero to begin with).
    Ram dirty;
    dirty.put(0x02000000, s.image.image());
    EXPECT_EQ(dirty.u32(0x02000080), 0xCAFEF00Du);
}

TEST(Ram, AutoloadBssFollowsEachBlock) {
    GameFolder g;
    ImageBuilder image(0x02000000, 0x40);
    image.bytes(0x02000010, std::vector<uint8_t>(16, 0xEE));
    const std::vector<Autoload> autoloads = {{0x02000010, {0xAA}, 3}, {0x02000018, {0xBB, 0xCC}, 0}};
    image.module_params(0x02000040, autoloads, 0, 0);
    g.static_image(image.base(), image.image());
    Ram r(*Rom::open(g.content()));
    EXPECT_EQ(r.read(0x02000010, 4), 0xAAu);  // the block, then three BSS zeros over the image's bytes
    EXPECT_EQ(r.u8(0x02000014), 0xEE);
    EXPECT_EQ(r.read(0x02000018, 2), 0xCCBBu);  // the second block's data follows the first
}

TEST(Ram, RawArm9ImageSkipsAutoloads) {
    StaticGame s;
    std::vector<uint8_t> arm9 = {0x11, 0x22, 0x33, 0x44};
    s.g.content_file("fs/arm9.bin", arm9);
    s.g.content_file("fs/header.bin", test::cartridge_header(0x4000, 9, 0x02000800, 0x02000400));
    Ram r(s.rom());
    ASSERT_TRUE(r.crt0_entry);
    EXPECT_EQ(*r.crt0_entry, 0x02000800u);
    EXPECT_EQ(r.u32(0x02000400), 0x44332211u);
    EXPECT_EQ(r.u32(0x02000000), 0u);        // the static image is not loaded
    EXPECT_EQ(r.u8(0x027E0004), 0);          // and no autoload placed
    EXPECT_EQ(r.read(0x01FF8000, 4), 0u);

    // A header too short, or no arm9.bin, falls back to the program image.
    for (int variant = 0; variant < 2; ++variant) {
        StaticGame t;
        if (variant == 0) {
            t.g.content_file("fs/arm9.bin", arm9);
            t.g.content_file("fs/header.bin", test::cartridge_header(0x2F, 9));
        } else {
            t.g.content_file("fs/header.bin", test::cartridge_header(0x4000, 9, 0x02000800, 0x02000400));
        }
        Ram f(t.rom());
        EXPECT_FALSE(f.crt0_entry);
        EXPECT_EQ(f.u8(0x027E0004), 9);
    }
}

TEST(Ram, NoModuleParameters) {
    GameFolder g;
    const std::vector<uint8_t> image = {1, 2, 3, 4, 5, 6, 7, 8};
    g.static_image(0x02000000, image);
    testing::internal::CaptureStderr();
    Ram r(*Rom::open(g.content()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ram: no module parameters in the static image\n");
    EXPECT_EQ(r.u32(0x02000004), 0x08070605u);
}

TEST(Ram, BrokenImagesAreBrokenInvariants) {
    {
        GameFolder g;  // an image that runs past the end of main RAM
        g.static_image(0x023FFFFC, std::vector<uint8_t>(8, 0));
        const auto rom = Rom::open(g.content());
        EXPECT_THROW(Ram{*rom}, BrokenInvariant);
    }
    {
        GameFolder g;  // a load address below main RAM
        g.static_image(0x01000000, std::vector<uint8_t>(8, 0));
        EXPECT_THROW(Ram{*Rom::open(g.content())}, BrokenInvariant);
    }
    {
        GameFolder g;  // an autoload block that lies outside the image
        ImageBuilder image(0x02000000, 0x40);
        const std::vector<Autoload> autoloads = {{0x02100000, {1, 2, 3, 4}, 0}};
        image.module_params(0x02000040, autoloads, 0, 0);
        image.word(0x02000040 + 8, 0x02100000);  // data start beyond the image
        g.static_image(image.base(), image.image());
        EXPECT_THROW(Ram{*Rom::open(g.content())}, BrokenInvariant);
    }
    {
        GameFolder g;  // the magic too close to the start for a block before it
        ImageBuilder image(0x02000000, 0x40);
        image.word(0x02000004, 0xDEC00621);
        g.static_image(image.base(), image.image());
        EXPECT_THROW(Ram{*Rom::open(g.content())}, BrokenInvariant);
    }
}

TEST(Ram, DisplayCopy) {
    Ram r;
    r.set_u8(0x02001000, 7);
    r.set_u8(0x027E0000, 7);
    r.set_u8(0x01FF8000, 7);
    r.set_u8(0x05000010, 0x21);
    r.set_u8(0x07000020, 0x22);
    r.set_u8(0x04000240, 0x81);
    r.set_u8(0x06000030, 0x23);
    r.set_u8(0x04001008, 0x24);
    r.set_u8(0x03000000, 0x25);
    r.set_trap(0x02001000);
    r.set_trap(0x01FF8000);
    r.timer0_started = true;
    r.gx_fifo_irq = true;
    r.irq_request = 0x100;
    r.crt0_entry = 0x02000000;
    r.card.chip_id = 0xC2;
    r.card.data = {1, 2};

    const Ram c = r.display_copy();
    EXPECT_EQ(c.u8(0x02001000), 0);
    EXPECT_EQ(c.u8(0x027E0000), 0);
    EXPECT_EQ(c.u8(0x01FF8000), 0);
    EXPECT_EQ(c.read(0x02001000, 4), 0u);
    EXPECT_TRUE(c.main.empty() && c.itcm.empty() && c.dtcm.empty() && c.trap_bits.empty());
    EXPECT_FALSE(c.trapped(0x02001000));
    EXPECT_FALSE(c.trapped(0x01FF8000));
    EXPECT_EQ(c.pal, r.pal);
    EXPECT_EQ(c.oam, r.oam);
    EXPECT_EQ(c.u8(0x06000030), 0x23);
    EXPECT_EQ(c.vram.mappings, r.vram.mappings);
    EXPECT_EQ(c.io.entries(), r.io.entries());
    EXPECT_TRUE(c.timer0_started);
    EXPECT_FALSE(c.gx_fifo_irq);
    EXPECT_EQ(c.irq_request, 0u);
    EXPECT_FALSE(c.crt0_entry);
    EXPECT_EQ(c.card.chip_id, 0u);
    EXPECT_TRUE(c.card.data.empty());

    Ram w = r.display_copy();
    EXPECT_THROW(w.set_u8(0x02000000, 1), BrokenInvariant);
    EXPECT_THROW(w.set_u8(0x027E0000, 1), BrokenInvariant);
    const std::vector<uint8_t> block = {1, 2};
    EXPECT_THROW(w.put(0x02000000, block), BrokenInvariant);
}

}  // namespace
}  // namespace vl
