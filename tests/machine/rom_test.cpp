/*
 * Checks how Rom::open turns a game folder into a static image with overlays, and what it reports
 * when it cannot. Each test fills a GameFolder with a memory map and binary files, opens it, and
 * looks at the resulting bases, bytes and overlay facts or at the error message. A fault in the
 * map or the static image makes the open fail, while an unusable overlay entry is left out or gets
 * zeros and the open still succeeds. Word reads outside the static image throw BrokenInvariant.
 */
#include "machine/rom.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/game_folder.hpp"
#include "support/image_builder.hpp"

namespace vl {
namespace {

using test::GameFolder;

// Each byte holds its own index, cut to 8 bits, so a word read back tells where it came from: the
// word at offset 0x3C must be 0x3F3E3D3C.
std::vector<uint8_t> numbered(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i);
    return v;
}

TEST(Rom, OpensImageAndOverlays) {
    GameFolder g;
    g.static_image(0x02000000, numbered(0x40));
    g.overlay(6, 0x02100000, numbered(8), 0x20, 0x02100004, 0x02100008);
    const auto rom = Rom::open(g.content());
    ASSERT_TRUE(rom) << rom.error().message;
    EXPECT_EQ(rom->static_base, 0x02000000u);
    EXPECT_EQ(rom->root, g.content());
    ASSERT_EQ(rom->overlays.count(6), 1u);
    EXPECT_EQ(rom->overlays.at(6).base, 0x02100000u);
    EXPECT_EQ(rom->overlays.at(6).bytes, numbered(8));
    const OverlayFacts f = rom->overlay_facts.at(6);
    EXPECT_EQ(f.bss, 0x20u);
    EXPECT_EQ(f.sinit_start, 0x02100004u);
    EXPECT_EQ(f.sinit_end, 0x02100008u);
}

TEST(Rom, WordReadsAtTheEdgesOfTheImage) {
    GameFolder g;
    g.static_image(0x02000000, numbered(0x40));
    const auto rom = Rom::open(g.content());
    ASSERT_TRUE(rom);
    EXPECT_EQ(rom->word(0x02000000), 0x03020100u);
    EXPECT_EQ(rom->word(0x0200003C), 0x3F3E3D3Cu);
    EXPECT_EQ(rom->word(0x02000001), 0x04030201u);  // unaligned words are allowed
    try {
        // The first three bytes are inside the image, but the fourth would be at offset 0x40, one
        // past the end, so the whole read is refused.
        rom->word(0x0200003D);
        FAIL() << "read past the end";
    } catch (const BrokenInvariant& e) {
        EXPECT_STREQ(e.what(), "address 0x200003d outside the static image");
    }
    EXPECT_THROW(rom->word(0x01FFFFFC), BrokenInvariant);  // below the base wraps to a huge index
    EXPECT_THROW(rom->word(0xFFFFFFFF), BrokenInvariant);
}

TEST(Rom, ErrorsComeInOrder) {
    struct Case {
        const char* name;
        std::optional<std::string_view> map;  // none: no memory_map.json
        bool static_bin;
        const char* expected;  // nullptr: any message (the JSON reader's own)
    };
    // The rows fix the order of the checks: the map is read, then parsed, then static.bin is
    // opened, and static.base is checked last. Rows with two faults show which one wins. The NUL
    // row gives its length of 26 so that the text after the NUL reaches the parser.
    const Case cases[] = {
        {"no map", std::nullopt, true, "memory_map.json: "},
        {"bad json", "{\"static\": ", true, nullptr},
        {"bad json before static.bin", "[1,", false, nullptr},
        {"NUL after the object", std::string_view("{\"static\": {\"base\": 2}}\0{}", 26), true, nullptr},
        {"text after the object", R"({"static": {"base": 2}} {})", true, nullptr},
        {"no static.bin before base check", "{}", false, "static.bin: "},
        {"no static member", "{}", true, "memory_map: static.base"},
        {"negative base", R"({"static": {"base": -1}})", true, "memory_map: static.base"},
        {"fractional base", R"({"static": {"base": 1.5}})", true, "memory_map: static.base"},
        {"text base", R"({"static": {"base": "2"}})", true, "memory_map: static.base"},
        {"array top level", R"([1, 2])", true, "memory_map: static.base"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameFolder g;
        if (c.map) g.content_text("engine/memory_map.json", *c.map);
        if (c.static_bin) g.content_file("engine/static.bin", numbered(4));
        const auto rom = Rom::open(g.content());
        ASSERT_FALSE(rom);
        if (c.expected == nullptr) {
            // The parser's wording is left open here; it is enough that the message does not come
            // from one of the later checks.
            EXPECT_FALSE(rom.error().message.empty());
            EXPECT_FALSE(rom.error().message.starts_with("memory_map")) << rom.error().message;
            EXPECT_FALSE(rom.error().message.starts_with("static.bin")) << rom.error().message;
        } else if (std::string(c.expected).ends_with(": ")) {
            // An expected text ending in a colon and a space is a prefix, and a reason must follow
            // it.
            EXPECT_TRUE(rom.error().message.starts_with(c.expected)) << rom.error().message;
            EXPECT_GT(rom.error().message.size(), std::string(c.expected).size());
        } else {
            EXPECT_EQ(rom.error().message, c.expected);
        }
    }
}

TEST(Rom, BaseKeepsLowThirtyTwoBits) {
    GameFolder g;
    // 4294967298 is 2 to the power of 32, plus 2, so 2 is left after the cut.
    g.content_text("engine/memory_map.json", R"({"static": {"base": 4294967298}})");
    g.content_file("engine/static.bin", numbered(4));
    const auto rom = Rom::open(g.content());
    ASSERT_TRUE(rom);
    EXPECT_EQ(rom->static_base, 2u);
}

TEST(Rom, OverlayKeys) {
    struct Case {
        const char* key;
        std::optional<uint32_t> id;
    };
    // A key counts when "ov" is followed by a decimal number that fits 32 bits; a plus sign and
    // leading zeros are accepted. 4294967295 is the largest id, and one more makes the key an
    // ignored one.
    const Case cases[] = {
        {"ov", std::nullopt},         {"ov1a", std::nullopt}, {"ova", std::nullopt},
        {"ov-1", std::nullopt},       {"ov+", std::nullopt},  {"ov4294967296", std::nullopt},
        {"ov 1", std::nullopt},       {"xov1", std::nullopt}, {"ov+7", 7u},
        {"ov4294967295", 0xFFFFFFFFu}, {"ov007", 7u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        GameFolder g;
        g.memory_map()["static"] = {{"base", 0x02000000}};
        g.memory_map()[c.key] = {{"base", 0x02200000}, {"bss", 4}};
        g.write_memory_map();
        g.content_file("engine/static.bin", numbered(4));
        g.content_file(std::string("engine/") + c.key + ".bin", numbered(3));
        const auto rom = Rom::open(g.content());
        ASSERT_TRUE(rom) << rom.error().message;
        if (!c.id) {
            EXPECT_TRUE(rom->overlays.empty());
            EXPECT_TRUE(rom->overlay_facts.empty());
        } else {
            ASSERT_EQ(rom->overlays.count(*c.id), 1u);  // the file name keeps the key as written
            EXPECT_EQ(rom->overlays.at(*c.id).bytes, numbered(3));
            EXPECT_EQ(rom->overlay_facts.at(*c.id).bss, 4u);
        }
    }
}

TEST(Rom, OverlayFactsWithoutImage) {
    GameFolder g;
    g.memory_map()["static"] = {{"base", 0x02000000}};
    g.memory_map()["ov01"] = {{"bss", 8}, {"sinit", nlohmann::json::array()}};      // no base
    g.memory_map()["ov02"] = {{"base", 0x02200000}, {"sinit", {0x02200010}}};       // no file
    g.memory_map()["ov03"] = {{"base", -4}, {"bss", -1}, {"sinit", {-1, 0x10}}};   // bad numbers
    g.memory_map()["ov04"] = {{"base", 0x02300000}, {"sinit", "x"}};
    g.write_memory_map();
    g.content_file("engine/static.bin", numbered(4));
    for (const char* f : {"engine/ov01.bin", "engine/ov03.bin", "engine/ov04.bin"}) g.content_file(f, numbered(2));
    const auto rom = Rom::open(g.content());
    ASSERT_TRUE(rom) << rom.error().message;
    // An overlay image needs both a valid base and its file, which leaves ov04 alone. The facts
    // are kept for all four keys, with or without an image.
    EXPECT_EQ(rom->overlays.size(), 1u);
    EXPECT_EQ(rom->overlays.count(4), 1u);
    ASSERT_EQ(rom->overlay_facts.size(), 4u);
    const auto facts = [&](uint32_t id) {
        const OverlayFacts f = rom->overlay_facts.at(id);
        return std::array{f.bss, f.sinit_start, f.sinit_end};
    };
    // Each bad or absent number becomes 0 by itself: in ov03 the start of -1 gives 0 while the end
    // keeps 0x10. A sinit that is text, as in ov04, gives two zeros.
    EXPECT_EQ(facts(1), (std::array<uint32_t, 3>{8, 0, 0}));
    EXPECT_EQ(facts(2), (std::array<uint32_t, 3>{0, 0x02200010, 0}));
    EXPECT_EQ(facts(3), (std::array<uint32_t, 3>{0, 0, 0x10}));
    EXPECT_EQ(facts(4), (std::array<uint32_t, 3>{0, 0, 0}));
}

}  // namespace
}  // namespace vl
