// Speaker names: the "speakers" map of the translation's text file, the name rule with its "sha1:"
// prefixes, and the native that hands the game's name lookup the game's own name.

#include <gtest/gtest.h>

#include <string>

#include "import/hex_sha1.hpp"
#include "natives/speaker.hpp"
#include "support/env_guard.hpp"
#include "text_machine.hpp"

namespace vl {
namespace {

using nlohmann::json;
using test::text::TextMachine;

constexpr uint32_t lookup = 0x020507FC;
constexpr uint32_t names = 0x02307000;    // the game's name table, 7 rows of 8 bytes
constexpr uint32_t classes = 0x02307100;  // its class table
constexpr uint32_t name_text = 0x02307200;  // row r's name at + 0x40 r
constexpr uint32_t script_name = 0x02307400;

const char* const row_names[7] = {"Akari", "Benio", "Chiyo", "Daisuke", "Emi", "Fumi", "Goro"};

std::string digest(const std::string& s) {
    return extract::hex_sha1(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

TEST(NameMatches, BytesOrADigestPrefix) {
    const std::string full = digest("Akari");
    struct Row {
        std::string alternative;
        bool matches;
    };
    const Row rows[] = {
        {"Akari", true},
        {"akari", false},
        {"Akari ", false},
        {"sha1:", true},  // the empty prefix matches every name
        {"sha1:" + full.substr(0, 7), true},
        {"sha1:" + full, true},
        {"sha1:" + full + "0", false},  // one digit too many
        {"sha1:" + digest("Benio").substr(0, 8), false},
        {"sha1:" + full.substr(0, 6) + (full[6] == '0' ? "1" : "0"), false},
        {"sha1", false},
        {"", false},
    };
    for (const Row& r : rows) EXPECT_EQ(natives::name_matches("Akari", r.alternative), r.matches) << r.alternative;
    EXPECT_TRUE(natives::name_matches("", ""));
}

TEST(PatchSpeakers, KeepsTheStringsOfEachList) {
    const json text = json::parse(R"({"speakers": {
        "Ann": ["Akari", 3, "sha1:12"],
        "Bob": [1, 2],
        "Cid": "Chiyo",
        "Dan": [],
        "Eve": ["Emi"]
    }})");
    testing::internal::CaptureStderr();
    const natives::SpeakerMap map = natives::patch_speakers("/game/content", text);
    const std::string err = testing::internal::GetCapturedStderr();
    const natives::SpeakerMap want = {{"Ann", {"Akari", "sha1:12"}}, {"Eve", {"Emi"}}};
    EXPECT_EQ(map, want);
    // Entries of the wrong kind are named once, with the file.
    EXPECT_NE(err.find("/game/patch/text.json"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(PatchSpeakers, NothingFromAMissingOrWrongKey) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(natives::patch_speakers("/game/content", std::nullopt).empty());
    EXPECT_TRUE(natives::patch_speakers("/game/content", json::object()).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    EXPECT_TRUE(natives::patch_speakers("/game/content", json{{"speakers", json::array({"Ann"})}}).empty());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\"speakers\" is not an object"), std::string::npos) << err;
}

TEST(PatchSpeakers, MachineReadsTheFileUnlessTheTranslationIsOff) {
    const std::string text = R"({"speakers": {"Ann": ["Akari"]}})";
    for (bool off : {false, true}) {
        test::EnvGuard no_patch("VL_NO_PATCH", off ? std::optional<std::string>("") : std::nullopt);
        TextMachine tm([&](test::NativeRig& rig) {
            rig.folder().patch_file("text.json", std::vector<uint8_t>(text.begin(), text.end()));
        });
        EXPECT_EQ(tm.m().speakers.empty(), off);
    }
}

// The game's name table and a lookup routine that answers with the address it was given, + 0x10000000.
struct SpeakerMachine {
    SpeakerMachine()
        : tm([](test::NativeRig& rig) {
              rig.lit(0x02050860, names);
              rig.lit(0x02050864, classes);
              rig.code(lookup, "add r0, r0, #0x10000000\nbx lr\n");
          }) {
        for (uint32_t r = 0; r < 7; ++r) {
            tm.ram().set_u32(names + 8 * r, name_text + 0x40 * r);
            tm.put_string(name_text + 0x40 * r, row_names[r]);
            tm.ram().set_u8(classes + 8 * r, uint8_t(r));  // every row its own class
        }
    }
    uint32_t look_up(const std::string& script) {
        tm.put_string(script_name, script);
        const uint32_t r = tm.call(lookup, {script_name});
        EXPECT_TRUE(tm.ram().trapped(lookup));
        EXPECT_TRUE(tm.m().log.empty());
        return r - 0x10000000;
    }
    static uint32_t row(uint32_t r) { return name_text + 0x40 * r; }
    TextMachine tm;
};

TEST(CharLookupIdByName, HandsTheGameItsOwnName) {
    SpeakerMachine s;
    const std::string long_name(70, 'x');
    s.tm.m().speakers = {
        {"Ann", {"Akari"}},
        {"Any", {"sha1:"}},
        {"Cid", {"sha1:" + digest("Chiyo")}},
        {"Long", {"sha1:" + digest("Chiyo") + "a"}},
        {"Dai", {"Daisuke", "sha1:" + digest("Goro").substr(0, 4)}},  // rows 3 and 6: both class -2
        {"Mix", {"Akari", "Benio"}},  // classes 0 and 1 differ
        {"Nobody", {"Zed"}},
        {long_name.substr(0, 64), {"Emi"}},
    };
    struct Row {
        std::string script;
        uint32_t passed;
    };
    const Row rows[] = {
        {"Ann", SpeakerMachine::row(0)},
        {"Any", SpeakerMachine::row(0)},  // the empty prefix: the first row
        {"Cid", SpeakerMachine::row(2)},
        {"Long", script_name},
        {"Dai", SpeakerMachine::row(3)},
        {"Mix", script_name},
        {"Nobody", script_name},
        {"Zoe", script_name},  // not in the map
        {long_name, SpeakerMachine::row(4)},  // compared by its first 64 bytes
    };
    for (const Row& r : rows) EXPECT_EQ(s.look_up(r.script), r.passed) << r.script.substr(0, 10);
}

TEST(CharLookupIdByName, AlternativesOfOneClassAgree) {
    SpeakerMachine s;
    s.tm.ram().set_u8(classes + 8 * 1, 0);  // rows 0 and 1 now share class 0
    s.tm.ram().set_u8(classes + 8 * 3, 0x55);  // rows 3 and 6 read as -2 whatever they hold
    s.tm.m().speakers = {{"Pair", {"Benio", "Akari"}}, {"Odd", {"Akari", "Daisuke"}}, {"Even", {"Goro", "Daisuke"}}};
    EXPECT_EQ(s.look_up("Pair"), SpeakerMachine::row(1));
    EXPECT_EQ(s.look_up("Odd"), script_name);
    EXPECT_EQ(s.look_up("Even"), SpeakerMachine::row(6));
}

TEST(CharLookupIdByName, AnEmptyMapLeavesTheNameAlone) {
    SpeakerMachine s;
    EXPECT_EQ(s.look_up("Akari"), script_name);
}

}  // namespace
}  // namespace vl
