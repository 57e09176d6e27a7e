/*
 * Builds small asset trees on disk, runs the indexers over them and checks the result against keys
 * worked out independently. Synthetic model, character and screen files go under `content/assets`;
 * `textures` and `planes` turn them into maps, the JSON writers turn the maps into text, and the
 * loaders read that text back from `content/index`. Texture keys are compared with those
 * `texcache::key` gives for the same bytes placed in a VRAM image, so a change on either side that
 * breaks the match between file and screen shows up here. The later tests feed the walker and the
 * loaders links, special files, malformed members and oversized files, which must be left out
 * without failing the run.
 */
#include "present/assetindex.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <nlohmann/json.hpp>

#include "common/digest.hpp"
#include "common/files.hpp"
#include "present/texcache.hpp"
#include "support/nns2d_files.hpp"
#include "support/nns3d_files.hpp"
#include "support/process.hpp"

namespace vl::assetindex {
namespace {
namespace fs = std::filesystem;

constexpr uint32_t fmt16 = 3u << 26;  // 16 colours, 8 x 8
constexpr uint32_t fmt_direct = 7u << 26;

// Bytes run seed, seed + 7, seed + 14 and so on modulo 256. Since 7 is odd, a run repeats only
// after 256 bytes, so the 32-byte pieces cut from one pattern differ, and a key taken from the
// wrong offset cannot match by accident.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
}

// A failed write ends this helper only, because ASSERT returns from the enclosing function; the
// calling test carries on with the file absent and the failure recorded.
void put(const fs::path& p, const std::vector<uint8_t>& bytes) {
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(files::write(p, bytes));
}

// A TEX0 file with a 16-colour texture and a direct-colour one, and two palettes.
test::Tex0Spec model_spec() {
    // The low 16 bits of a texture's parameters, and the palette offsets, count units of 8 bytes.
    // The 8 x 8 texture of 16 colours takes 32 bytes, so the direct one starts at unit 32 / 8 = 4
    // and takes 8 x 8 x 2 = 128 bytes. The 64 colour bytes hold two palettes of 16 two-byte
    // colours, the second again at unit 4.
    test::Tex0Spec s;
    s.texels = pattern(32 + 128, 1);
    s.textures = {{"tex16", fmt16 | 0}, {"direct", fmt_direct | (32 / 8)}};
    s.colors = pattern(64, 90);
    s.palettes = {{"palA", 0}, {"palB", 32 / 8}};
    return s;
}

// The key the presenter gives a texture whose bytes lie at some place in VRAM.
uint64_t presenter_key(uint32_t params, std::span<const uint8_t> texels, std::span<const uint8_t> palette) {
    // The texels go to 0x1230 x 8 = 0x9180 and the palette to 0x40 x 16 = 0x400, places that have
    // nothing to do with the offsets in the files. The offset bits of `params` are replaced to
    // match. A key equal to the indexer's therefore shows that it depends on format, texels and
    // palette, not on where they lie.
    std::vector<uint8_t> image(0x80000), pal(0x20000);
    const uint32_t at = 0x1230 * 8;
    std::copy(texels.begin(), texels.end(), image.begin() + at);
    std::copy(palette.begin(), palette.end(), pal.begin() + 0x40 * 16);
    return *texcache::key(image, pal, (params & ~0xFFFFu) | 0x1230, 0x40);
}

// A variant table of 40-byte records.
struct Record {
    std::string name;
    uint32_t w0 = 0, w1 = 0, texel_offset = 0, palette_offset = 0, texel_size = 0, palette_size = 0;
};

// Layout: a record count and the record size 40, then the records, then the payload. The name
// starts at byte 8 of a record, and the four offset and size words take bytes 24 to 39. All
// numbers are little-endian.
std::vector<uint8_t> variant_table(const std::vector<Record>& records, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out(8 + 40 * records.size());
    auto w32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
    };
    w32(0, uint32_t(records.size()));
    w32(4, 40);
    for (size_t i = 0; i < records.size(); ++i) {
        const size_t r = 8 + 40 * i;
        const Record& rec = records[i];
        w32(r + 0, rec.w0);
        w32(r + 4, rec.w1);
        std::copy(rec.name.begin(), rec.name.end(), out.begin() + r + 8);
        // Palette records carry their offset and size in the first two words, and their name may
        // run past byte 24: "wall_01_red.tmbpl" has 17 characters and reaches it. Writing the last
        // four words for such a record would overwrite the end of the name, so they are set only
        // for texture records, whose names must then fit in 16 bytes.
        if (rec.texel_size) {
            w32(r + 24, rec.texel_offset);
            w32(r + 28, rec.palette_offset);
            w32(r + 32, rec.texel_size);
            w32(r + 36, rec.palette_size);
        }
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// googletest makes a new fixture for each test, so each starts from its own `TempDir`. The
// indexers and loaders are handed `content()`, read assets from its `assets` folder and keep the
// index files in its `index` folder.
class AssetIndexTest : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path root() const { return dir.path(); }
    fs::path content() const { return root() / "content"; }
    fs::path assets() const { return content() / "assets"; }
};

TEST_F(AssetIndexTest, TexturesFromModelsAndVariantTables) {
    const test::Btx0File model = test::btx0_file(model_spec());
    put(assets() / "a" / "model.btx0", model.bytes);
    // The same texture and palette in a later file: one key, the earlier name.
    put(assets() / "b" / "copy.bmd0", test::btx0_file(model_spec(), "BMD0").bytes);
    // Paletted textures without palettes get no key; the direct one does.
    test::Tex0Spec bare = model_spec();
    bare.palettes.clear();
    bare.texels = pattern(32 + 128, 50);
    put(assets() / "c" / "bare.btx0", test::btx0_file(bare).bytes);
    // A texture whose texels lie past the end of the file is keyed with no texel bytes.
    test::Tex0Spec past = model_spec();
    past.textures = {{"far", fmt_direct | 0xFFFF}};
    put(assets() / "d" / "past.btx0", test::btx0_file(past).bytes);

    // The variant table: wall_01_red.tmbpl pairs with tex16 only through a texture named wall_01, so give
    // the model one; "wall" (no '_') and "x.y" are ignored; a texture record "tex16_v2" pairs with tex16.
    test::Tex0Spec walls = model_spec();
    walls.textures = {{"wall_01", fmt16 | 0}};
    walls.texels = pattern(32, 77);
    put(assets() / "e" / "walls.btx0", test::btx0_file(walls).bytes);
    // Three different seeds keep the red palette, the replacement texels and the replacement
    // palette apart, so a record that picks up the wrong piece of the payload gives a different
    // key.
    const std::vector<uint8_t> red = pattern(32, 200), v2_texels = pattern(32, 17), v2_pal = pattern(32, 33);
    std::vector<uint8_t> payload = red;
    payload.insert(payload.end(), v2_texels.begin(), v2_texels.end());
    payload.insert(payload.end(), v2_pal.begin(), v2_pal.end());
    // Offsets in the table count from the start of the file. With four records the payload begins
    // at 8 + 160 = 168: red at 168, the v2 texels at 200 and the v2 palette at 232. Adding a
    // record to the table without changing the 4 here would shift every offset.
    const uint32_t base = 8 + 40 * 4;
    put(assets() / "z" / "variants.bin",
        variant_table({{"wall_01_red.tmbpl", base, 32},
                       {"wall", 0, 0, base + 32, base + 64, 32, 32},
                       {"x.y_z", 0, 0, base + 32, base + 64, 32, 32},
                       {"tex16_v2", 0, 0, base + 32, base + 64, 32, 32}},
                      payload));

    const TextureIndex index = textures(content());
    // Turned round to look keys up by name. Two keys sharing a name would collapse into one entry
    // here, which is why the count is checked on `index` itself further down.
    std::map<std::string, uint64_t> by_name;
    for (const auto& [key, e] : index) by_name[e.name] = key;

    const test::Tex0Spec spec = model_spec();
    const auto texels = std::span(spec.texels);
    const auto colors = std::span(spec.colors);
    // A 16-colour texture needs 32 palette bytes. palA is handed all 64 colour bytes and palB the
    // last 32, so each palette stands at the start of the palette area used for the key.
    EXPECT_EQ(by_name.at("a/model/tex16@palA"), presenter_key(fmt16, texels.first(32), colors));
    EXPECT_EQ(by_name.at("a/model/tex16@palB"), presenter_key(fmt16, texels.first(32), colors.subspan(32)));
    EXPECT_EQ(by_name.at("a/model/direct"), presenter_key(fmt_direct, texels.subspan(32), {}));
    EXPECT_FALSE(by_name.contains("b/copy/tex16@palA"));
    EXPECT_TRUE(by_name.contains("c/bare/direct"));
    EXPECT_FALSE(by_name.contains("c/bare/tex16@palA"));
    // Nothing is copied into the image for this one, so the expected key is computed over
    // zero-filled memory. The entry still has to be present under its name.
    EXPECT_EQ(by_name.at("d/past/far"), presenter_key(fmt_direct, {}, {}));
    EXPECT_EQ(by_name.at("e/walls/wall_01@wall_01_red"), presenter_key(fmt16, walls.texels, red));
    EXPECT_TRUE(by_name.contains("e/walls/wall_01@palA"));
    EXPECT_EQ(by_name.at("a/model/tex16_v2"), presenter_key(fmt16, v2_texels, v2_pal));
    // Three from a/model, one each from c/bare and d/past, three from e/walls (palA, palB and the
    // red variant) and tex16_v2 make nine. The file in b adds none because its keys are already
    // taken.
    EXPECT_EQ(index.size(), 9u);  // the names above and wall_01@palB: nothing from "wall" or "x.y_z"
    EXPECT_EQ(index.at(by_name.at("e/walls/wall_01@wall_01_red")).params, fmt16);

    // The file text: members in key order, pretty form, no final line break.
    const std::string json = to_json(index);
    EXPECT_EQ(json.front(), '{');
    EXPECT_EQ(json.back(), '}');
    // nlohmann's default object sorts its members by key text. With zero-padded hexadecimal of one
    // width, text order equals numeric order, so its dump can stand as the reference for the
    // writer under test.
    nlohmann::json expect = nlohmann::json::object();
    for (const auto& [key, e] : index) expect[hex16(key)] = e.name;
    EXPECT_EQ(json, expect.dump(2));
    EXPECT_EQ(to_json({}), "{}");

    // Written and read back by the start-up's loader: every key with its name.
    ASSERT_TRUE(write(content()));
    const TextureNames names = load_texture_names(content());
    ASSERT_EQ(names.size(), index.size());
    for (const auto& [key, e] : index) EXPECT_EQ(names.at(key), e.name);
    EXPECT_EQ(*files::read_text(content() / "index" / "textures.json"), json);
}

TEST_F(AssetIndexTest, PlanesTakeTheNearestCharacterFileOfTheirFolder) {
    // The lengths sit on both sides of the smallest accepted size: 512 bytes of screen entries and
    // 256 bytes of character pixels are taken, 511 and 255 are not.
    test::ScrnSpec screen;
    screen.entries = pattern(512, 3);
    test::ScrnSpec short_screen;
    short_screen.entries = pattern(511, 3);
    test::CharSpec chars;
    chars.pixels = pattern(256, 9);
    test::CharSpec short_chars;
    short_chars.pixels = pattern(255, 9);

    // The upper-case extension must be recognised as well; were it skipped, the screen next to it
    // would be paired with hash 0.
    put(assets() / "bg" / "0001_bg.NCGR", test::ncgr_file(chars));
    put(assets() / "bg" / "0002_bg.nscr", test::nscr_file(screen));
    put(assets() / "bg" / "0003_bg.nscr", test::nscr_file(short_screen));  // too short: not indexed
    put(assets() / "bg2" / "0001.ncgr", test::ncgr_file(short_chars));
    put(assets() / "bg2" / "0002.nscr", test::nscr_file(screen));  // same screen hash, character hash 0
    put(assets() / "bg3" / "0001.ncgr", test::ncgr_file(chars));
    put(assets() / "bg3" / "0002" / "inner.bin", {1, 2, 3});  // sorts between and splits the walk back
    put(assets() / "bg3" / "0003.nscr", test::nscr_file(screen));

    const PlaneIndex index = planes(content());
    const uint64_t screen_hash = fnv1a64(std::span(screen.entries));
    const uint64_t char_hash = fnv1a64(std::span(chars.pixels));
    // The three usable screens have the same bytes and so share one hash. They become one entry
    // with a list in path order, and the order matters because the first element is the fallback
    // name.
    ASSERT_EQ(index.size(), 1u);
    const std::vector<std::pair<uint64_t, std::string>> want = {
        {char_hash, "bg/0002_bg"}, {0, "bg2/0002"}, {0, "bg3/0003"}};
    EXPECT_EQ(index.at(screen_hash), want);

    const std::string json = planes_to_json(index);
    EXPECT_EQ(json, fmt::format("{{\n  \"{}\": [\n    [\n      \"{}\",\n      \"bg/0002_bg\"\n    ],\n"
                                "    [\n      \"0000000000000000\",\n      \"bg2/0002\"\n    ],\n"
                                "    [\n      \"0000000000000000\",\n      \"bg3/0003\"\n    ]\n  ]\n}}",
                                hex16(screen_hash), hex16(char_hash)));

    fs::create_directories(content() / "index");
    ASSERT_TRUE(files::write(content() / "index" / "planes.json",
                             std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size())));
    const PlaneNames names = load_plane_names(content());
    EXPECT_EQ(plane_name(names, screen_hash, char_hash), "bg/0002_bg");
    EXPECT_EQ(plane_name(names, screen_hash, 12345), "bg/0002_bg");  // no match: the first
    // An unknown screen gives no name at all; the fallback to the first entry applies only once
    // the screen hash itself is found.
    EXPECT_EQ(plane_name(names, screen_hash ^ 1, char_hash), std::nullopt);
}

TEST_F(AssetIndexTest, WalkSurvivesALinkCycleAndSortsByComponent) {
    put(assets() / "x" / "a" / "b", {1});
    put(assets() / "x" / "a.b", {1});
    // The link leads from inside the tree back to its root. A walk that followed it without
    // remembering where it had been would not end, or would report the two files again under
    // longer paths.
    fs::create_directory_symlink(assets(), assets() / "x" / "loop");
    // Neither a FIFO nor a device is an asset: the walk leaves them out (and opens neither).
    ASSERT_EQ(::mkfifo((assets() / "x" / "a.fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", assets() / "x" / "a.zero");
    fs::create_symlink("/dev/null", assets() / "x" / "a" / "null");
    std::vector<fs::path> files;
    walk(assets(), files);
    sort_paths(files);
    ASSERT_EQ(files.size(), 2u);
    // By component "a" sorts before "a.b". Plain string order would give the reverse, since '.'
    // (0x2E) is below '/' (0x2F).
    EXPECT_EQ(files[0], assets() / "x" / "a" / "b");
    EXPECT_EQ(files[1], assets() / "x" / "a.b");
    EXPECT_EQ(asset_path(assets(), files[1]), "x/a");
    // A path outside the given root is kept whole and loses only its extension.
    EXPECT_EQ(asset_path(assets(), root() / "elsewhere.bin"), (root() / "elsewhere").string());
}

TEST_F(AssetIndexTest, LoadersTakeOnlyWellFormedMembers) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        TextureNames want;
    };
    // The first case sorts members one by one: case, a leading plus and leading zeros do not
    // matter, while a prefix, a minus, an empty key, a value of 2^64 or a non-string name drops
    // just that member. Two spellings of 0xab leave the later one. The other cases judge the file
    // as a whole: a top level that is no object, or anything but blanks after it, gives an empty
    // map. The `s` suffix keeps the embedded NUL, at which a loader using C strings would stop and
    // accept the text.
    const std::vector<Case> cases = {
        {R"({"00000000000000AB": "upper", "ab": "lower", "+10": "plus", "0x10": "no", "-1": "no", "": "no",
             "000000000000000000000000ff": "long", "10000000000000000": "too big", "20": 5})",
         {{0xab, "lower"}, {0x10, "plus"}, {0xff, "long"}}},
        {R"([1, 2])", {}},
        {R"({"01": "a"} trailing)", {}},
        {"{\"01\": \"a\"}\0garbage"s, {}},
        {"{\"01\": \"a\"}\n\0"s, {}},
        {"{\"01\": \"a\"} \r\n\t\n", {{1, "a"}}},
        {R"(not json)", {}},
    };
    fs::create_directories(content() / "index");
    for (const Case& c : cases) {
        ASSERT_TRUE(files::write(content() / "index" / "textures.json",
                                 std::span(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size())));
        EXPECT_EQ(load_texture_names(content()), c.want) << c.text;
    }
    fs::remove(content() / "index" / "textures.json");
    EXPECT_TRUE(load_texture_names(content()).empty());
    // A folder in its place is no index either.
    fs::create_directory(content() / "index" / "textures.json");
    EXPECT_TRUE(load_texture_names(content()).empty());

    // Under "01" the pair with a bad hash, the short one and the bare number are skipped, and a
    // third element is ignored. An empty list keeps its screen with no names, whereas a value that
    // is no list drops the screen, leaving two.
    const std::string planes_good =
        R"({"01": [["02", "p"], ["x", "bad"], ["03"], 7, ["04", "q", "extra"]], "05": [], "06": "no"})";
    const std::string planes_cut = planes_good + "\0{}"s;
    ASSERT_TRUE(files::write(content() / "index" / "planes.json",
                             std::span(reinterpret_cast<const uint8_t*>(planes_cut.data()), planes_cut.size())));
    EXPECT_TRUE(load_plane_names(content()).empty());
    ASSERT_TRUE(files::write(content() / "index" / "planes.json",
                             std::span(reinterpret_cast<const uint8_t*>(planes_good.data()), planes_good.size())));
    const PlaneNames p = load_plane_names(content());
    ASSERT_EQ(p.size(), 2u);
    const std::vector<std::pair<uint64_t, std::string>> want = {{2, "p"}, {4, "q"}};
    EXPECT_EQ(p.at(1), want);
    EXPECT_TRUE(p.at(5).empty());
    // The screen is known but its list is empty, so there is no first entry to fall back to.
    EXPECT_EQ(plane_name(p, 5, 0), std::nullopt);
}

// An index file larger than any index is made is taken for a damaged one: as if there were none.
TEST_F(AssetIndexTest, AnIndexFileOverTheBoundIsTakenForADamagedOne) {
    fs::create_directories(content() / "index");
    const fs::path textures_file = content() / "index" / "textures.json";
    const fs::path planes_file = content() / "index" / "planes.json";
    // Well-formed, and blank up to the bound.
    const auto write_padded = [](const fs::path& p, std::string text) {
        // Trailing blanks are legal, so the padding changes the size and nothing else: the files
        // of exactly `max_index_size` bytes must still load.
        text.resize(size_t(max_index_size), ' ');
        ASSERT_TRUE(files::write(p, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    };
    write_padded(textures_file, R"({"01": "a"})");
    write_padded(planes_file, R"({"02": [["03", "p"]]})");
    EXPECT_EQ(load_texture_names(content()), (TextureNames{{1, "a"}}));
    const std::vector<std::pair<uint64_t, std::string>> plane = {{3, "p"}};
    EXPECT_EQ(load_plane_names(content()), (PlaneNames{{2, plane}}));
    // One blank more.
    for (const fs::path& p : {textures_file, planes_file}) {
        // The temporary stream closes at the end of the statement, so the added byte is on disk
        // before the size is checked.
        std::ofstream(p, std::ios::app) << ' ';
        ASSERT_EQ(fs::file_size(p), max_index_size + 1);
    }
    EXPECT_EQ(load_texture_names(content()), TextureNames{});
    EXPECT_EQ(load_plane_names(content()), PlaneNames{});
}

}  // namespace
}  // namespace vl::assetindex
