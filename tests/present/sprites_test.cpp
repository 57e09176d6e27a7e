// Sprite replacement: content keys of object images, dumps, mods by key, the replacement flags and when a
// picture goes into the sprite pool.

#include "present/sprites.hpp"

#include <gtest/gtest.h>

#include "common/digest.hpp"
#include "gfx/ppu_planes.hpp"
#include "machine/ram.hpp"
#include "present/fsr.hpp"
#include "support/png_files.hpp"
#include "support/ppu_scene.hpp"
#include "support/process.hpp"
#include "support/slot_pools.hpp"

namespace vl::present {
namespace {

using ppu::Engine;
using test::Obj;
using test::PpuScene;

// 16 x 8 objects of two 4-bit tiles each: three different pictures at tiles 2, 4 and 6.
constexpr uint32_t picture_1 = 2, picture_2 = 4, picture_3 = 6;

// Each test gets its own memory, scene, pools and folder. `state` lasts across the `run()` calls
// within one test, so a test can see what a second pass remembers of the first.
class Sprites : public ::testing::Test {
protected:
    Ram ram;
    PpuScene scene{ram};
    SpriteState state;
    test::RecordingPools pools;
    SpriteFlags flags{};
    // Must stay above `mods` and `dumps`: their initialisers call `dir.path()`, and members are
    // initialised in the order they are declared.
    test::TempDir dir;
    std::optional<std::filesystem::path> mods = std::filesystem::path(dir.path()) / "mods";
    std::optional<texcache::Dumps> dumps{std::in_place, std::filesystem::path(dir.path()) / "dumps"};
    uint64_t res = 2;
    // Eight RGBA pixels in two rows of four. The second and the seventh have alpha 0, so the
    // expected words also cover transparent pixels.
    const std::vector<uint8_t> mod_a{255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 255, 9, 9, 9, 255,
                                     1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 0, 200, 100, 50, 255};  // 4 x 2
    const std::vector<uint8_t> mod_b{30, 60, 90, 255};                                              // 1 x 1

    void SetUp() override {
        scene.standard_banks();
        for (int i = 0; i < 16; i++) {
            // Sixteen different colours, from 0 up to 15000, which fits in 15 bits. Tiles with
            // different index patterns therefore give different pictures.
            scene.obj_palette(Engine::A, i, uint16_t(i * 1000));
            scene.obj_palette(Engine::B, i, uint16_t(i * 1000));
        }
        // Adding the tile number shifts the pattern: the top left pixel is index 2 in tile 2 and
        // index 4 in tile 4. The indices wrap at 16, so tiles 16 apart look the same. The step of
        // 32 bytes is 64 pixels at 4 bits each.
        for (uint32_t t = 0; t < 64; t++)
            for (uint32_t base : {PpuScene::obj_vram(Engine::A), PpuScene::obj_vram(Engine::B)})
                scene.tile4(base + t * 32, [t](int x, int y) { return (x + y * 3 + int(t)) % 16; });
        // Hides all 128 entries of both engines, so that only the objects a test places can give
        // keys, dumps or flags.
        for (int i = 0; i < 128; i++) {
            scene.object(Engine::A, i, Obj{.hidden = true});
            scene.object(Engine::B, i, Obj{.hidden = true});
        }
        scene.dispcnt(Engine::A, 0x10000 | 0x1000 | 0x10).dispcnt(Engine::B, 0x10000 | 0x1000 | 0x10);
    }

    Result<void> run() {
        // Cleared before each pass, so a flag seen afterwards was set by that pass and is not left
        // from an earlier one.
        flags = {};
        return replace_sprites(state, ram, pools, SpriteSettings{res, mods, dumps ? &*dumps : nullptr}, flags);
    }
    void wide(Engine e, int oam, uint32_t tile) { scene.object(e, oam, Obj{.shape = 1, .size = 0, .tile = tile}); }
    // The key of the object at `oam`, from the engine's own images.
    uint64_t key_at(Engine e, uint32_t oam) {
        // Reads the scene as it is now, so the object must be placed before the call. The key
        // follows the picture: if the entry is given another tile, the same `oam` gives another
        // key.
        for (const auto& img : ppu::obj_images(ram, e))
            if (img.oam == oam) return sprite_key(img.width, img.height, img.colours);
        // Not fatal: the test goes on with key 0 but is reported as failed.
        ADD_FAILURE() << "no image at " << oam;
        return 0;
    }
    // Dereferences `mods`, so it may be called only while that holds a folder.
    std::filesystem::path mod_path(uint64_t key) { return *mods / "sprites" / (hex16(key) + ".png"); }
    size_t files_in(const std::filesystem::path& folder) {
        size_t n = 0;
        // With the error code, a folder that doesn't exist counts as 0 files instead of throwing.
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator(); ++it) n++;
        return n;
    }
    std::vector<uint32_t> set_flags(uint32_t e) {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < 128; i++)
            if (flags[e][i]) out.push_back(i);
        return out;
    }
};

TEST(SpriteKey, HashesWidthAndHeightBytesThenEachWordLowByteFirst) {
    const std::vector<uint16_t> words{0x8001, 0x00FF};
    // 0x8001 goes in as 0x01, 0x80, so bit 15 of a word counts towards the key too.
    EXPECT_EQ(sprite_key(16, 8, words), fnv1a64(std::vector<uint8_t>{16, 8, 0x01, 0x80, 0xFF, 0x00}));
    // Width and height are one byte each: 8 x 16 and 16 x 8 of the same words differ.
    EXPECT_NE(sprite_key(8, 16, words), sprite_key(16, 8, words));
}

TEST_F(Sprites, TwoEntriesSharingAPictureGiveOneDumpAndTwoPoolSlotsFromOneMod) {
    wide(Engine::A, 3, picture_1);
    wide(Engine::A, 7, picture_1);
    wide(Engine::A, 9, picture_2);
    const uint64_t key = key_at(Engine::A, 3);
    ASSERT_EQ(key_at(Engine::A, 7), key);
    ASSERT_NE(key_at(Engine::A, 9), key);
    // Written before the first pass, because the result of a lookup is kept, even when no file was
    // found.
    test::write_rgba_png(mod_path(key), 4, 2, mod_a);
    ASSERT_TRUE(run());
    // Three entries show two pictures. Picture 2 is dumped although it has no mod.
    EXPECT_EQ(files_in(dumps->root() / "sprites"), 2u);
    EXPECT_TRUE(std::filesystem::is_regular_file(dumps->root() / "sprites" / (hex16(key) + ".png")));
    EXPECT_EQ(set_flags(0), (std::vector<uint32_t>{3, 7}));
    EXPECT_TRUE(set_flags(1).empty());
    ASSERT_EQ(pools.sprites.size(), 2u);
    // A 16 x 8 object at factor 2 takes 32 x 16 pixels.
    const std::vector<uint32_t> picture = texcache::resample_rgb555(4, 2, mod_a, 32, 16);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(pools.sprites[i].s, 2u);
        EXPECT_EQ(pools.sprites[i].engine, 0u);
        EXPECT_EQ(pools.sprites[i].oam, i == 0 ? 3u : 7u);
        EXPECT_EQ(pools.sprites[i].width, 16u);
        EXPECT_EQ(pools.sprites[i].words, picture);
    }
    EXPECT_EQ(pools.made, 2u);
}

TEST_F(Sprites, ASlotIsUploadedAgainOnlyWhenAnotherKeyLandsOnIt) {
    wide(Engine::A, 3, picture_1);
    test::write_rgba_png(mod_path(key_at(Engine::A, 3)), 4, 2, mod_a);
    // Entry 3 now shows picture 3, so `mod_b` is stored under that key. Both mods are on disk
    // before the first step looks for them.
    wide(Engine::A, 3, picture_3);
    test::write_rgba_png(mod_path(key_at(Engine::A, 3)), 1, 1, mod_b);
    // Each step: the picture OAM entry 3 shows, the uploads the redraw makes, and its flag.
    struct Step {
        uint32_t tile;
        size_t uploads;
        bool flag;
    };
    const std::vector<Step> steps{
        {picture_1, 1, true}, {picture_1, 0, true},
        {picture_2, 0, false},  // no mod: drawn from the console's data
        {picture_1, 0, true},   // the region still holds picture 1
        {picture_3, 1, true}, {picture_1, 1, true},
    };
    for (size_t i = 0; i < steps.size(); i++) {
        wide(Engine::A, 3, steps[i].tile);
        // The recorded uploads pile up over the steps, so each step is judged by the difference.
        const size_t before = pools.sprites.size();
        ASSERT_TRUE(run());
        EXPECT_EQ(pools.sprites.size() - before, steps[i].uploads) << "step " << i;
        EXPECT_EQ(flags[0][3], steps[i].flag ? 1 : 0) << "step " << i;
    }
    // Steps 0, 4 and 5 upload, three in all: the last is picture 1 again, and index 1 is picture 3
    // from step 4.
    EXPECT_EQ(pools.sprites.back().words, texcache::resample_rgb555(4, 2, mod_a, 32, 16));
    EXPECT_EQ(pools.sprites[1].words, texcache::resample_rgb555(1, 1, mod_b, 32, 16));
}

TEST_F(Sprites, ReplacementsAreFittedToTheObjectsSizeAtTheFactor) {
    struct Case {
        uint32_t shape, size, factor, w, h;
    };
    for (const Case c : {Case{0, 3, 4, 64, 64}, Case{2, 1, 3, 8, 32}, Case{0, 0, 1, 8, 8}}) {
        // A fresh state and an empty record make each case stand alone: no slot is carried over
        // from another factor, and index 0 is this case's upload.
        state = SpriteState{};
        pools.sprites.clear();
        res = c.factor;
        scene.object(Engine::B, 100, Obj{.shape = c.shape, .size = c.size, .tile = 1});
        test::write_rgba_png(mod_path(key_at(Engine::B, 100)), 4, 2, mod_a);
        ASSERT_TRUE(run());
        EXPECT_EQ(set_flags(1), (std::vector<uint32_t>{100}));
        ASSERT_EQ(pools.sprites.size(), 1u);
        const auto& put = pools.sprites[0];
        EXPECT_EQ(put.engine, 1u);
        EXPECT_EQ(put.oam, 100u);
        // The width is in the object's own pixels, while the words are scaled: 8 x 32 at factor 3
        // reports 8 but holds 24 x 96 = 2304 words.
        EXPECT_EQ(put.width, c.w);
        EXPECT_EQ(put.words.size(), size_t(c.w) * c.h * c.factor * c.factor);
        EXPECT_EQ(put.words, texcache::resample_rgb555(4, 2, mod_a, c.w * c.factor, c.h * c.factor));
    }
}

TEST_F(Sprites, WithoutFoldersNoKeyIsMade) {
    wide(Engine::A, 3, picture_1);
    test::write_rgba_png(mod_path(key_at(Engine::A, 3)), 4, 2, mod_a);
    // Reset only after the mod is written, since `mod_path` needs the folder. The file is there,
    // yet no flag may be set.
    mods.reset();
    dumps.reset();
    ASSERT_TRUE(run());
    EXPECT_TRUE(set_flags(0).empty());
    EXPECT_TRUE(pools.scales.empty());
    EXPECT_TRUE(state.dumped_sprites.empty());
    EXPECT_TRUE(state.sprite_mods.empty());
}

TEST_F(Sprites, EachKeyIsDumpedAndLookedUpOnDiskOnce) {
    wide(Engine::A, 3, picture_1);
    const uint64_t key = key_at(Engine::A, 3);
    const auto dumped = dumps->root() / "sprites" / (hex16(key) + ".png");
    ASSERT_TRUE(run());
    ASSERT_TRUE(std::filesystem::is_regular_file(dumped));
    // With the file gone, a second dump of the same key would show up as a new file.
    std::filesystem::remove(dumped);
    test::write_rgba_png(mod_path(key), 4, 2, mod_a);
    ASSERT_TRUE(run());
    EXPECT_FALSE(std::filesystem::exists(dumped));
    EXPECT_EQ(flags[0][3], 0) << "a mod added after the lookup";
    ASSERT_TRUE(state.sprite_mods.contains(key));
    // A null entry means the key was looked up and had no mod. This is what keeps the second pass
    // from finding the new file.
    EXPECT_EQ(state.sprite_mods.at(key), nullptr);
}

TEST_F(Sprites, AModThatIsNotAPictureCountsAsAbsent) {
    dumps.reset();
    wide(Engine::A, 3, picture_1);
    // Any key would do here, as only the parent folder is used. `fopen` doesn't create folders.
    std::filesystem::create_directories(mod_path(0).parent_path());
    std::FILE* f = std::fopen(mod_path(key_at(Engine::A, 3)).c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("not a png", f);
    std::fclose(f);
    // An unreadable mod doesn't fail the pass; the object is just left without a replacement.
    ASSERT_TRUE(run());
    EXPECT_EQ(flags[0][3], 0);
    EXPECT_TRUE(pools.sprites.empty());
}

TEST_F(Sprites, ForgottenSlotsAreUploadedAgain) {
    wide(Engine::B, 0, picture_1);
    // Entries 0 and 127 are the first and last of the engine's 128, and one mod serves both as
    // they share a picture.
    wide(Engine::B, 127, picture_1);
    test::write_rgba_png(mod_path(key_at(Engine::B, 0)), 4, 2, mod_a);
    ASSERT_TRUE(run());
    ASSERT_TRUE(run());
    // Both uploads come from the first pass; the second found its slots already holding the key.
    EXPECT_EQ(pools.sprites.size(), 2u);
    state.forget_slots();
    ASSERT_TRUE(run());
    ASSERT_EQ(pools.sprites.size(), 4u);
    EXPECT_EQ(pools.sprites[2].oam, 0u);
    EXPECT_EQ(pools.sprites[3].oam, 127u);
    EXPECT_EQ(pools.sprites[3].engine, 1u);
    EXPECT_EQ(set_flags(1), (std::vector<uint32_t>{0, 127}));
}

TEST_F(Sprites, AFailureOfThePoolsIsReturnedAndTheSlotStaysUnclaimed) {
    wide(Engine::A, 3, picture_1);
    test::write_rgba_png(mod_path(key_at(Engine::A, 3)), 4, 2, mod_a);
    pools.fail = true;
    EXPECT_FALSE(run());
    // If the slot were claimed despite the failure, the next pass would take it as filled and skip
    // the upload.
    EXPECT_FALSE(state.sprite_slots[3]);
    pools.fail = false;
    ASSERT_TRUE(run());
    EXPECT_EQ(pools.sprites.size(), 1u);
    EXPECT_EQ(flags[0][3], 1);
}

}  // namespace
}  // namespace vl::present
