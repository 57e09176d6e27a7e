/*
 * Builds small ARM images word by word, wraps them in a Rom and reads them back through
 * code::jump_table, code::first_literal and Flow::open. The first two decode single instruction
 * patterns; Flow::open collects the constants of the whole flow and passes on the jump table
 * errors. Failures are checked by their full message, which names the address where reading
 * stopped.
 */
#include "flow/code.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "flow/flow.hpp"
#include "machine/rom.hpp"
#include "support/flow_image.hpp"
#include "support/image_builder.hpp"

namespace vl::flow {
namespace {

using Table = std::vector<std::optional<uint32_t>>;

constexpr uint32_t base = 0x02000000;

using namespace test::arm;

// Sets only the static base and image; the other fields of Rom keep their defaults.
Rom rom_of(const test::ImageBuilder& image) {
    Rom rom;
    rom.static_base = image.base();
    rom.static_image = image.image();
    return rom;
}

// On ARM, pc reads as the instruction's address plus 8, so the ADDLS at +12 sends value 0 to +20.
// Values above the bound fall through to the default branch at +16, which is not in the table. A
// bound of 3 gives four entries, +20 to +32, and one that is not a branch stays as nullopt to keep
// the later indexes right.
TEST(JumpTable, ReadsTheSwitchIdiom) {
    test::ImageBuilder image(base, 0x200);
    const uint32_t at = 0x02000100;
    image.word(at, 0xE92D4010);  // push
    image.word(at + 4, cmp_imm(0, 3));
    image.word(at + 8, 0xE1A00000);  // something between
    image.word(at + 12, addls_pc(0));
    image.word(at + 16, branch(at + 16, 0x02000180));  // default
    image.word(at + 20, branch(at + 20, 0x02000040));  // a: backwards
    image.word(at + 24, 0xE3A00001);                   // not a branch
    image.word(at + 28, branch(at + 28, 0x020001A0));  // b
    image.word(at + 32, branch(at + 32, 0x020001C0));  // c
    const auto t = code::jump_table(rom_of(image), at);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(*t, (Table{0x02000040, std::nullopt, 0x020001A0, 0x020001C0}));
}

TEST(JumpTable, RotatedBoundAndTheLastCmpCounts) {
    test::ImageBuilder image(base, 0x400);
    const uint32_t at = 0x02000100;
    image.word(at, cmp_imm(1, 5));
    // The upper four bits of the immediate, 0xE, are doubled to give the rotation. The bound 16
    // means 17 entries; the earlier CMP would have given 6.
    image.word(at + 4, cmp_imm(2, 0xE01));  // 1 rotated right by 28: 16
    image.word(at + 8, addls_pc(3));
    for (uint32_t i = 0; i < 18; ++i) image.word(at + 12 + 4 * i, branch(at + 12 + 4 * i, 0x02000300 + 4 * i));
    const auto t = code::jump_table(rom_of(image), at);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->size(), 17u);
    EXPECT_EQ((*t)[16], 0x02000300u + 4 * 17);  // the first branch is the default case's
}

// The scan covers 64 words, at to at + 252, so an ADDLS at + 256 is one word too late. 0xE3400003
// differs from CMP r0, #3 (0xE3500003) in a single bit and must not be taken for a bound. In the
// last two cases the error names the first address past the image's end.
TEST(JumpTable, DamagedIdiomsAreErrors) {
    const uint32_t at = 0x02000100;
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> words;  // address, word
        size_t size;
        std::string error;
    };
    const Case cases[] = {
        {"no ADDLS within 64 words", {{at, cmp_imm(0, 3)}}, 0x400, "no jump table in 0x2000100"},
        {"ADDLS past the 64th word",
         {{at, cmp_imm(0, 1)}, {at + 256, addls_pc(0)}},
         0x400,
         "no jump table in 0x2000100"},
        {"ADDLS without a CMP",
         {{at + 8, addls_pc(0)}, {at + 4, 0xE3400003}},
         0x400,
         "jump table at 0x2000108 without a bound"},
        {"the scan runs off the image", {{at, cmp_imm(0, 3)}}, 0x140, "address 0x2000140 outside the static image"},
        {"a bound that runs the table off the image",
         {{at, cmp_imm(0, 0xFF)}, {at + 4, addls_pc(0)}},
         0x200,
         "address 0x2000200 outside the static image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ImageBuilder image(base, c.size);
        for (auto [a, w] : c.words) image.word(a, w);
        const auto t = code::jump_table(rom_of(image), at);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().message, c.error);
    }
}

// The load's address is its own plus 8 plus the offset. For index 2 and -0x10 that is at + 8 + 8 -
// 16, the first word scanned, so the literal replaces the filler there.
TEST(FirstLiteral, FindsThePcRelativeLoadAmongEightWords) {
    const uint32_t at = 0x02000100;
    struct Case {
        const char* name;
        uint32_t index;  // where the LDR stands, 8 for none
        int32_t offset;
        std::optional<uint32_t> want;
    };
    const Case cases[] = {
        {"first word, forward", 0, 0x38, 0xCAFE0001},
        {"eighth word still counts", 7, 0x1C, 0xCAFE0002},
        {"backward offset", 2, -0x10, 0xCAFE0003},
        {"a ninth word is never read", 8, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With index 8 the image ends right after the eighth word, so reading a ninth would give
        // an error where nullopt is expected.
        test::ImageBuilder image(base, at - base + 4 * c.index + (c.index == 8 ? 0 : 0x80));
        for (uint32_t k = 0; k < 8; ++k) image.word(at + 4 * k, 0xE1A00000);
        if (c.index < 8) {
            const uint32_t ldr = at + 4 * c.index;
            image.word(ldr, ldr_pc(2, c.offset));
            image.word(ldr + 8 + uint32_t(c.offset), *c.want);
        }
        const auto v = code::first_literal(rom_of(image), at);
        ASSERT_TRUE(v) << v.error().message;
        EXPECT_EQ(*v, c.want);
    }
    // A literal outside the image is an error, never a read past it.
    test::ImageBuilder image(base, 0x110);
    // The load points to 0x100 + 8 + 0x100 = 0x208 from the base, while the image ends at 0x110.
    image.word(at, ldr_pc(0, 0x100));
    const auto v = code::first_literal(rom_of(image), at);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message, "address 0x2000208 outside the static image");
}

// The size reaches up to 0x020A0000, which takes in the two screen switches near 0x0208A994 that
// the tests below damage.
test::ImageBuilder flow_image() {
    test::ImageBuilder image(base, 0xA0000);
    test::place_flow_constants(image);
    return image;
}

// The values expected here are those that place_flow_constants puts into the image, so the two
// must change together. The empty entries in the load table hold their places: 13 belongs to index
// 3.
TEST(FlowOpen, ReadsTheConstants) {
    const auto f = Flow::open(rom_of(flow_image()));
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(f->screens.r, 0x021D0000u);
    EXPECT_EQ(f->screens.load, (Table{11, std::nullopt, std::nullopt, 13}));
    EXPECT_EQ(f->screens.unload, (Table{21}));
    EXPECT_EQ(f->screens.k1, 0xFFFF00FFu);
    EXPECT_EQ(f->screens.k2, 0x0400104Au);
    EXPECT_EQ(f->screens.k3, 7u);
    EXPECT_EQ(f->screens.k4, 8u);
    EXPECT_EQ(f->top.t[0], 100u);
    EXPECT_EQ(f->top.t[12], 112u);
    EXPECT_EQ(f->top.t[13], 0x021E0000u);
    EXPECT_EQ(f->top.t[14], 42u);
    EXPECT_EQ(f->scene.c0, 0x021F0000u);
    EXPECT_EQ(f->scene.c4, 0x1234u);
    EXPECT_EQ(f->scene.c3, 0x021F1000u);
    EXPECT_EQ(f->saveselect.s[0], 200u);
    EXPECT_EQ(f->saveselect.s[16], 216u);
}

TEST(FlowOpen, ADamagedImageIsAClearError) {
    struct Case {
        const char* name;
        std::function<void(test::ImageBuilder&)> damage;
        std::string error;
    };
    // 0xE1A00000 is mov r0, r0, which does nothing. Without its ADDLS the load switch is not
    // recognised at all; without its CMP the unload switch is found, and the error names its
    // ADDLS, one word after the start.
    const Case cases[] = {
        {"the load switch lost its ADDLS", [](test::ImageBuilder& i) { i.word(0x0208A994 + 4, 0xE1A00000); },
         "no jump table in 0x208a994"},
        {"the unload switch lost its CMP", [](test::ImageBuilder& i) { i.word(0x0208ABD4, 0xE1A00000); },
         "jump table at 0x208abd8 without a bound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh image for each case keeps one case's damage out of the next.
        auto image = flow_image();
        c.damage(image);
        const auto f = Flow::open(rom_of(image));
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().message, c.error);
    }
    // An image too short for the constants.
    test::ImageBuilder small(base, 0x100);
    const auto f = Flow::open(rom_of(small));
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message, "address 0x204c078 outside the static image");
}

}  // namespace
}  // namespace vl::flow
