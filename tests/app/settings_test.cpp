/*
 * Checks the way of the settings from JSON text to the program's values and back to a file.
 * parse_settings makes an object of the text, read_prefs, read_view and read_gpu take their values
 * from it, and fill_settings puts the current state back into the same object before settings_text
 * or write_settings turns it into text. Members the program does not read travel along in that
 * object, which is why the tests fill the map they read and not a new one. The last tests run the
 * whole round through App::save_view, with files near the size limit.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/settings.hpp"
#include "common/files.hpp"
#include "fakes.hpp"
#include "support/process.hpp"

namespace vl::game {
namespace {

namespace fs = std::filesystem;

// The text is a C string and so ends at its first NUL; texts with a NUL inside need the string
// views of a later test.
struct ReadCase {
    const char* text;
    std::function<void(Prefs&, View&)> want;  // applied to the defaults
};

// The preferences and view read from `map` are the defaults changed by `want`.
void expect_read_as(const Json& map, const std::function<void(Prefs&, View&)>& want) {
    // Both start from the defaults and are compared whole, so a value that changes a field it
    // should not touch fails as well.
    Prefs want_prefs;
    View want_view;
    want(want_prefs, want_view);
    EXPECT_EQ(read_prefs(map), want_prefs);
    EXPECT_EQ(read_view(map), want_view);
}

TEST(Settings, FileTextsGivePreferencesAndViewSettings) {
    // Three rules run through the table: a number outside its range goes to the nearest end, a
    // fraction is cut towards zero (55.9 gives 55, -2.9 gives -2), and a value of the wrong type
    // leaves the default. 18446744073709551615 is 2^64 - 1: taken as a signed number it would wrap
    // to -1 and give volume 0 instead of 100.
    const ReadCase cases[] = {
        {"", [](Prefs&, View&) {}},
        {"not json", [](Prefs&, View&) {}},
        {"{\"volume\": 5", [](Prefs&, View&) {}},
        {"[{\"volume\": 5}]", [](Prefs&, View&) {}},
        {"{}", [](Prefs&, View&) {}},
        {"{\"volume\": 250}", [](Prefs& p, View&) { p.volume = 100; }},
        {"{\"volume\": -3}", [](Prefs& p, View&) { p.volume = 0; }},
        {"{\"volume\": 55.9}", [](Prefs& p, View&) { p.volume = 55; }},
        {"{\"volume\": \"55\"}", [](Prefs&, View&) {}},
        {"{\"volume\": 18446744073709551615}", [](Prefs& p, View&) { p.volume = 100; }},
        {"{\"resolution\": 0}", [](Prefs&, View& v) { v.resolution = 1; }},
        {"{\"resolution\": 9}", [](Prefs&, View& v) { v.resolution = 4; }},
        {"{\"resolution\": 2.7}", [](Prefs&, View& v) { v.resolution = 2; }},
        {"{\"resolution\": -5}", [](Prefs&, View& v) { v.resolution = 1; }},
        {"{\"resolution\": true}", [](Prefs&, View&) {}},
        {"{\"background_upscaling\": -1, \"texture_upscaling\": 7}",
         [](Prefs&, View& v) {
             // The range is 0 to 2, so -1 rises to 0 and 7 falls to 2.
             v.background_upscaling = 0;
             v.texture_upscaling = 2;
         }},
        {"{\"texture_upscaling\": 1.9, \"background_upscaling\": 0}",
         [](Prefs&, View& v) {
             v.texture_upscaling = 1;
             v.background_upscaling = 0;
         }},
        {"{\"window_width\": 800, \"window_height\": 50}", [](Prefs&, View&) {}},
        {"{\"window_width\": 800.5, \"window_height\": 64}",
         [](Prefs&, View& v) { v.window_size = std::pair(800.5, 64.0); }},
        {"{\"window_width\": 800}", [](Prefs&, View&) {}},
        // No side beyond what a window can have, whatever the file says.
        {"{\"window_width\": 1e12, \"window_height\": 100000}",
         [](Prefs&, View& v) { v.window_size = std::pair(32767.0, 32767.0); }},
        {"{\"window_width\": 1.7e308, \"window_height\": 32768}",
         [](Prefs&, View& v) { v.window_size = std::pair(32767.0, 32767.0); }},
        {"{\"window_width\": -1e12, \"window_height\": 600}", [](Prefs&, View&) {}},
        {"{\"window_width\": 800, \"window_height\": \"600\"}", [](Prefs&, View&) {}},
        {"{\"output\": 42}", [](Prefs&, View&) {}},
        {"{\"output\": null}", [](Prefs&, View&) {}},
        {"{\"output\": \"USB Speakers\"}", [](Prefs& p, View&) { p.output = "USB Speakers"; }},
        {"{\"clock_hours\": -9}", [](Prefs& p, View&) { p.clock_hours = -9; }},
        {"{\"clock_hours\": -2.9}", [](Prefs& p, View&) { p.clock_hours = -2; }},
        {"{\"clock_hours\": 1e300}", [](Prefs& p, View&) { p.clock_hours = std::numeric_limits<int64_t>::max(); }},
        {"{\"clock_hours\": -1e300}", [](Prefs& p, View&) { p.clock_hours = std::numeric_limits<int64_t>::min(); }},
        {"{\"english\": false, \"keep_recordings\": true, \"gamepad\": false, \"mic\": false}",
         [](Prefs& p, View&) {
             // Each value here is the opposite of its default, so a member that was not read would
             // show. The row after this one has a number and a string in place of booleans, and
             // neither counts as false.
             p.english = false;
             p.keep_recordings = true;
             p.gamepad = false;
             p.mic = false;
         }},
        {"{\"english\": 0, \"mic\": \"no\"}", [](Prefs&, View&) {}},
        {"{\"smooth_motion\": true, \"texture_filtering\": true, \"smooth_toon_shading\": true, "
         "\"outlines_at_ds_thickness\": true, \"anti_aliasing\": true, \"enhanced_textures\": true, "
         "\"smooth_window_scaling\": true}",
         [](Prefs&, View& v) {
             v.smooth_motion = v.texture_filtering = v.smooth_toon_shading = v.outlines_at_ds_thickness = true;
             v.anti_aliasing = v.enhanced_textures = v.smooth_window_scaling = true;
         }},
        {"{\"anti_aliasing\": 1}", [](Prefs&, View&) {}},
        {"{\"keys\": {\"A\": \"q\", \"L\": \"q\", \"Up\": \"\", \"B\": 5, \"Nope\": \"x\"}}",
         [](Prefs& p, View&) {
             // The indexes are rows of the bindings table: A is 0, Up is 6 and L is 9. Two rows
             // may share one key, and an empty string is a binding of its own, not a missing one.
             // The number for "B" leaves that row at its default without costing the others
             // theirs.
             p.keys[0] = "q";
             p.keys[9] = "q";
             p.keys[6] = "";
         }},
        {"{\"keys\": [\"q\"]}", [](Prefs&, View&) {}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.text);
        const Json map = parse_settings(c.text);
        // Broken text and a top-level array give an object too, so the readers can look up members
        // without checking first.
        EXPECT_TRUE(map.is_object());
        expect_read_as(map, c.want);
    }
}

TEST(Settings, OnlyTheObjectAndBlanksMayFillTheFile) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the length of the literal, NULs included. Through a plain C string the
    // first two texts would end right after the brace and be taken as good.
    for (const std::string_view text : {"{\"volume\": 5}\0junk"sv, "{\"volume\": 5}\0"sv, "{\"volume\": 5} x"sv}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_settings(text), Json::object());
    }
    // Blanks, line ends and tabs after the object are ordinary JSON white space, so the volume is
    // still read.
    EXPECT_EQ(read_prefs(parse_settings("{\"volume\": 5} \r\n\t")).volume, 5u);
}

TEST(Settings, NotANumberReadsAsZero) {
    Settings s;
    // JSON text has no way to write NaN, so it is put into the map directly. Converting NaN to an
    // integer is undefined in C++, so the readers have to catch it before the conversion.
    s.map["clock_hours"] = std::nan("");
    s.map["volume"] = std::nan("");
    s.map["resolution"] = std::nan("");
    s.map["texture_upscaling"] = std::nan("");
    EXPECT_EQ(read_prefs(s.map).clock_hours, 0);
    EXPECT_EQ(read_prefs(s.map).volume, 0u);
    // The zero still goes through the range: the lowest resolution is 1, while the lowest
    // upscaling is 0.
    EXPECT_EQ(read_view(s.map).resolution, 1u);
    EXPECT_EQ(read_view(s.map).texture_upscaling, 0u);
    s.map["window_width"] = std::nan("");
    s.map["window_height"] = 600.0;
    // The size is taken as a pair: one unusable side drops both, although 600 alone would do.
    EXPECT_FALSE(read_view(s.map).window_size);
    // Setting a value that is not finite stores null, which every reader takes as missing.
    s.set("window_width", std::numeric_limits<double>::infinity());
    EXPECT_TRUE(s.map["window_width"].is_null());
}

TEST(Settings, TheGpuSettingIsOnUnlessFalse) {
    EXPECT_TRUE(read_gpu(parse_settings("{}")));
    // Only the boolean false turns it off; a number 0 is of the wrong type and leaves the default.
    EXPECT_TRUE(read_gpu(parse_settings("{\"gpu\": 0}")));
    EXPECT_FALSE(read_gpu(parse_settings("{\"gpu\": false}")));
}

// Members stand in alphabetical order, two blanks a level, with no line end after the last brace.
// There is no window size, because the test passes none to fill_settings.
const char* const defaults_text = R"({
  "anti_aliasing": false,
  "background_upscaling": 1,
  "clock_hours": 0,
  "english": true,
  "enhanced_textures": false,
  "gamepad": true,
  "gpu": true,
  "keep_recordings": false,
  "keys": {
    "A": "x",
    "B": "z",
    "Down": "ArrowDown",
    "L": "q",
    "Left": "ArrowLeft",
    "R": "w",
    "Right": "ArrowRight",
    "Select": "Backspace",
    "Start": "Enter",
    "Up": "ArrowUp",
    "X": "s",
    "Y": "a"
  },
  "mic": true,
  "outlines_at_ds_thickness": false,
  "output": null,
  "resolution": 1,
  "smooth_motion": false,
  "smooth_toon_shading": false,
  "smooth_window_scaling": false,
  "texture_filtering": false,
  "texture_upscaling": 1,
  "volume": 100
})";

TEST(Settings, DefaultsAreWrittenByteForByte) {
    Json map = Json::object();
    fill_settings(map, MenuState::first(View{}, true), std::nullopt, Prefs{});
    EXPECT_EQ(settings_text(map), defaults_text);
    EXPECT_EQ(settings_text(Json::object()), "{}");
}

TEST(Settings, UnknownKeysAndUnusedValuesSurviveARewrite) {
    const Json read = parse_settings(
        R"({"theme": "dark", "window_width": 800, "window_height": 50, "volume": 55, "output": 42,)"
        R"( "clock_hours": -9, "resolution": 3, "keys": {"A": "q", "Extra": "p"}, "zz": [1, {"b": 2, "a": 1}]})");
    // The height of 50 is too small, so view.window_size stays empty, and the 42 for "output"
    // gives no device name. The two differ on the way back: the unused window members stay in the
    // file as they were, while "output" is written as null.
    const Prefs prefs = read_prefs(read);
    View view = read_view(read);
    view.resolution = 6;  // --res 6: no resolution item is on
    Json map = read;
    fill_settings(map, MenuState::first(view, false), view.window_size, prefs);
    const std::string text = settings_text(map);
    // The searched text runs to the closing brace, so it also shows that nothing follows "zz". The
    // members of the object inside the list come out sorted, "a" before "b", although they were
    // read the other way round.
    EXPECT_NE(text.find("  \"theme\": \"dark\",\n  \"volume\": 55,\n  \"window_height\": 50,\n  \"window_width\": 800,\n"
                        "  \"zz\": [\n    1,\n    {\n      \"a\": 1,\n      \"b\": 2\n    }\n  ]\n}"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"output\": null,"), std::string::npos);
    EXPECT_NE(text.find("\"clock_hours\": -9,"), std::string::npos);
    // The file had 3, but a view of 6 switches on none of the resolution items, and with none on
    // the index written is 1.
    EXPECT_NE(text.find("\"resolution\": 1,"), std::string::npos);
    EXPECT_NE(text.find("\"gpu\": false,"), std::string::npos);
    // The bindings object is rewritten from the twelve rows; a member naming no DS key goes.
    EXPECT_NE(text.find("\"keys\": {\n    \"A\": \"q\",\n    \"B\": \"z\","), std::string::npos);
    EXPECT_EQ(text.find("Extra"), std::string::npos);
    EXPECT_FALSE(text.ends_with("\n"));

    // Once a window exists its size replaces the saved one, with a fraction.
    fill_settings(map, MenuState::first(view, false), std::pair(1152.0, 768.5), prefs);
    // The sizes are doubles, so even a whole number is written with its ".0".
    EXPECT_NE(settings_text(map).find("\"window_height\": 768.5,\n  \"window_width\": 1152.0,"), std::string::npos);
}

TEST(Settings, ItemStatesGiveTheirIndexes) {
    // What fill_settings should write for a set of switched-on items. Resolutions count from 1, so
    // item 3 gives 4; the upscaling items count from 0.
    struct Case {
        std::function<void(MenuState&)> items;
        uint64_t resolution, background, texture;
    };
    // With no item on, each of the three gives 1. With several on, the lowest wins: resolution
    // items 1 and 2 give 2, background items 1 and 2 give 1.
    const Case cases[] = {
        {[](MenuState&) {}, 1, 1, 1},
        {[](MenuState& s) {
             s.resolution[3] = true;
             s.background[0] = true;
             s.texture[2] = true;
         },
         4, 0, 2},
        {[](MenuState& s) {
             s.resolution[1] = s.resolution[2] = true;
             s.background[2] = s.background[1] = true;
         },
         2, 1, 1},
    };
    for (const Case& c : cases) {
        MenuState s;
        c.items(s);
        Json map = Json::object();
        fill_settings(map, s, std::nullopt, Prefs{});
        EXPECT_EQ(map["resolution"], c.resolution);
        EXPECT_EQ(map["background_upscaling"], c.background);
        EXPECT_EQ(map["texture_upscaling"], c.texture);
    }
}

// `n` arrays, one in the other, around a number.
std::string nested(size_t n) { return std::string(n, '[') + "1" + std::string(n, ']'); }

// GCC 12 takes the assignment of a short literal to a string in this table's lambdas for an overlapping
// copy (-Wrestrict); rewriting one assignment only moves the report to the next.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
TEST(Settings, AValueNestedTooDeepIsDroppedWithItsMember) {
    // The members of the file's object are at depth 1; the number inside 63 arrays is at depth 64.
    struct Case {
        std::string text;
        std::function<void(Prefs&, View&)> want;  // applied to the defaults
        std::vector<std::string> members;         // what the map keeps
    };
    // Depth counts from the file's object, so a binding inside "keys" is already at depth 2: 62
    // arrays put its number at 64, which is kept, and 63 put it at 65. What goes is the whole
    // member of the outer object, as with "x", and not just the part that is too deep. In the row
    // with 62 arrays "A" is kept in the map but is no string, so only "B" changes a preference.
    const Case cases[] = {
        {"{\"theme\": " + nested(63) + ", \"volume\": 5}", [](Prefs& p, View&) { p.volume = 5; }, {"theme", "volume"}},
        {"{\"theme\": " + nested(64) + ", \"volume\": 5}", [](Prefs& p, View&) { p.volume = 5; }, {"volume"}},
        {"{\"volume\": " + nested(64) + ", \"mic\": false}", [](Prefs& p, View&) { p.mic = false; }, {"mic"}},
        // A binding nested too deep costs the whole bindings object, as a wrong type of it would.
        {"{\"keys\": {\"A\": " + nested(63) + ", \"B\": \"q\"}, \"resolution\": 2}",
         [](Prefs&, View& v) { v.resolution = 2; },
         {"resolution"}},
        {"{\"keys\": {\"A\": " + nested(62) + ", \"B\": \"q\"}}", [](Prefs& p, View&) { p.keys[1] = "q"; }, {"keys"}},
        {"{\"x\": {\"y\": " + nested(63) + "}, \"gpu\": false}", [](Prefs&, View&) {}, {"gpu"}},
        {nested(100), [](Prefs&, View&) {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const Json map = parse_settings(c.text);
        std::vector<std::string> members;
        for (const auto& [key, value] : map.items()) members.push_back(key);
        EXPECT_EQ(members, c.members);
        expect_read_as(map, c.want);
    }
}
#pragma GCC diagnostic pop

TEST(Settings, AFileNestedThousandsOfLevelsDeepIsReadAndWrittenSmall) {
    // "volume" stands after the deep value, so reading it shows that the parser finds its place
    // again behind what it drops.
    const std::string text = "{\"theme\": \"dark\", \"deep\": " + nested(20000) + ", \"volume\": 40}";
    Json map = parse_settings(text);
    EXPECT_EQ(read_prefs(map).volume, 40u);
    fill_settings(map, MenuState::first(View{}, true), std::nullopt, read_prefs(map));
    const std::string written = settings_text(map);
    // Two blanks a level would make 20000 levels about 2 * 20000 * 20000 = 800 million bytes, so
    // the small size shows that the value is gone before writing.
    EXPECT_LT(written.size(), 1000u);
    EXPECT_NE(written.find("\"theme\": \"dark\""), std::string::npos);
    EXPECT_EQ(written.find("deep"), std::string::npos);
}

TEST(Settings, AFileThatCannotBeReadIsAnErrorNotAnEmptyFile) {
    vl::test::TempDir dir;
    const fs::path d = dir.path();
    ASSERT_EQ(::mkfifo((d / "fifo.json").c_str(), 0644), 0);
    fs::create_directory(d / "folder.json");
    // Valid JSON, 13 bytes over the limit with its name, quotes and braces, so the size alone can
    // be the reason for refusing it.
    const std::string big = "{\"theme\": \"" + std::string(max_settings_size, 'x') + "\"}";
    ASSERT_TRUE(files::write(d / "big.json", std::span(reinterpret_cast<const uint8_t*>(big.data()), big.size())));
    const std::pair<fs::path, std::string> cases[] = {
        {d / "fifo.json", "not a regular file"},  // opened without waiting for a writer
        {"/dev/zero", "not a regular file"},
        {d / "folder.json", "Is a directory"},
        {d / "big.json", "File too large"},
    };
    for (const auto& [path, text] : cases) {
        SCOPED_TRACE(path.string());
        const auto loaded = load_settings(path);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message, text);
    }
}

TEST(Settings, TheFileIsReplacedWholeAndItsFolderMade) {
    vl::test::TempDir dir;
    const fs::path path = fs::path(dir.path()) / "a" / "b" / "settings.json";
    Json map = Json::object();
    map["theme"] = "dark";
    ASSERT_TRUE(write_settings(path, map));
    map["theme"] = "light";
    ASSERT_TRUE(write_settings(path, map));
    EXPECT_EQ(files::read_text(path).value(), "{\n  \"theme\": \"light\"\n}");
    // One entry in the folder: the second write left no helper file beside the settings.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

    Settings loaded = load_settings(path).value();
    EXPECT_EQ(loaded.map, map);
    // A missing file and no path at all are a success with an empty object, unlike a file that is
    // there but cannot be read.
    EXPECT_EQ(load_settings(fs::path(dir.path()) / "missing.json").value().map, Json::object());
    EXPECT_EQ(load_settings(std::nullopt).value().map, Json::object());

    // A folder that cannot be made: the write fails with the system's text.
    ASSERT_TRUE(files::write(fs::path(dir.path()) / "file", {}));
    const auto failed = write_settings(fs::path(dir.path()) / "file" / "settings.json", map);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Not a directory");
}

// `n` copies of `item` in a list.
std::string list_of(const std::string& item, size_t n) {
    std::string out = "[";
    // The comma goes before each item but the first: three zeros give [0,0,0].
    for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
    return out + "]";
}

// One file for expect_rewritten, with what must still be in it after the program has saved over
// it. An empty line means that nothing may be printed.
struct RewriteCase {
    const char* name;
    std::string text;                   // as the player left the file
    std::vector<std::string> kept;      // keys the program does not read that must survive
    std::vector<std::string> left_out;  // and those left out to make room
    std::string line;                   // on the error stream
};

// The file as the case has it, read at start-up, its settings changed from the menus and written twice.
void expect_rewritten(const RewriteCase& c) {
    vl::test::TempDir dir;
    const fs::path path = fs::path(dir.path()) / "settings.json";
    ASSERT_TRUE(files::write(path, std::span(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size())));
    const Settings read = load_settings(path).value();
    // A text that failed to parse would also load, as an empty object, and the case would then
    // test nothing.
    ASSERT_NE(read.map, Json::object());

    test::FakeConsole console;
    test::FakeLauncher launcher;
    App app(console, launcher);
    app.settings = read;
    // Preferences, view and menus all come from the same map, and the menus after the view they
    // are built from. From here on they are the truth, and save_view carries them back into the
    // settings.
    app.prefs = read_prefs(read.map);
    app.view = read_view(read.map);
    app.menus = MenuState::first(app.view, read_gpu(read.map));
    // The player changes settings of every kind.
    app.prefs.volume = 42;
    app.prefs.keys[0] = "k";
    app.menus->anti_aliasing = true;
    app.window_size = [] { return std::optional(std::pair(1152.0, 768.0)); };
    // The second round saves over the result of the first: it must neither lose more nor print
    // again.
    for (int write = 0; write < 2; ++write) {
        SCOPED_TRACE(write);
        app.save_view();
        // The line comes once: what was left out is gone from the settings too.
        EXPECT_EQ(console.text(), c.line);
        const auto back = load_settings(path);
        ASSERT_TRUE(back) << back.error().message;
        // Compared with the values in the running program and not with the file as first read, so
        // the changes made above must be in it.
        EXPECT_EQ(read_prefs(back->map), app.prefs);
        EXPECT_EQ(MenuState::first(read_view(back->map), read_gpu(back->map)), *app.menus);
        EXPECT_EQ(read_view(back->map).window_size, std::pair(1152.0, 768.0));
        // A key that is gone gives null here, which differs from the value first read and fails
        // with its name.
        for (const std::string& key : c.kept) EXPECT_EQ(back->map.value(key, Json()), read.map[key]) << key;
        for (const std::string& key : c.left_out) EXPECT_FALSE(back->map.contains(key)) << key;
    }
}

TEST(Settings, AFileTheReaderTookIsWrittenSoThatItReadsBackWithEverySettingOfTheProgram) {
    // Written as the program itself indents a file, so only the added settings make it longer.
    // Indented, they take over 700 bytes, more than the 600 left, so this file too fits only
    // without indentation.
    const std::string blob_prefix = "{\n  \"blob\": \"", blob_suffix = "\"\n}";
    const std::string under_limit =
        blob_prefix + std::string(max_settings_size - 600 - blob_prefix.size() - blob_suffix.size(), 'x') + blob_suffix;
    ASSERT_EQ(under_limit.size(), max_settings_size - 600);
    // In the flat list each item takes a line of 7 bytes when indented, so 150000 of them make
    // 1050000 bytes, just over the 1048576 of a mebibyte. In the last case 1e9 grows from 4 bytes
    // with its comma to 13: the lists go from 440000 bytes to 1430000, and without "grow" 390000
    // remain.
    const RewriteCase cases[] = {
        // Two blanks a level make these over a mebibyte: written without indentation.
        {"16 KB of lists 63 levels deep",
         "{\"lists\": " + list_of(nested(62), 128) + ", \"theme\": \"dark\"}", {"lists", "theme"}, {}, ""},
        {"a flat 300 KB list", "{\"flat\": " + list_of("0", 150000) + "}", {"flat"}, {}, ""},
        {"a file 600 bytes under the limit", under_limit, {"blob"}, {}, ""},
        // 1e9 comes back as 1000000000.0: no form holds both lists, the larger goes.
        {"numbers that print longer",
         "{\"grow\": " + list_of("1e9", 80000) + ", \"more\": " + list_of("1e9", 30000) +
             ", \"theme\": \"dark\", \"volume\": 7}",
         {"more", "theme"},
         {"grow"},
         "could not keep every setting, the file would be too large: left out \"grow\"\n"},
    };
    for (const RewriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        expect_rewritten(c);
    }
}

TEST(Settings, WhenTheProgramsOwnSettingsDoNotFitTheFileIsLeftAsItWas) {
    // A binding the reader took, so long that the keys the program adds take it over the limit.
    const std::string text = "{\"keys\": {\"A\": \"" + std::string(max_settings_size - 100, 'k') + "\"}}";
    vl::test::TempDir dir;
    const fs::path path = fs::path(dir.path()) / "settings.json";
    ASSERT_TRUE(files::write(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    test::FakeConsole console;
    test::FakeLauncher launcher;
    App app(console, launcher);
    app.settings = load_settings(path).value();
    app.prefs = read_prefs(app.settings.map);
    // Makes sure the long binding was taken whole; had the reader dropped or cut it, the settings
    // would fit and the save below would succeed.
    ASSERT_EQ(app.prefs.keys[0].size(), max_settings_size - 100);
    app.menus = MenuState::first(app.view, true);
    app.save_view();
    EXPECT_EQ(console.text(), "could not keep the settings: File too large\n");
    // The size is found to be too large before the old file is replaced, so it stays byte for
    // byte. The long binding is one of the program's own settings and is not left out to make
    // room.
    EXPECT_EQ(files::read_text(path).value(), text);
}

}  // namespace
}  // namespace vl::game
