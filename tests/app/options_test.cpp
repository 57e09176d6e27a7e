/*
 * Runs parse_options over tables of command lines and compares each outcome, an Options or an
 * Exit, with what the row expects. A row describes a successful parse as changes to a
 * default-constructed Options, so a field the parser sets unasked fails the comparison just as a
 * missing one does. The check function decides which outcome to expect by whether the row has such
 * a change function. The first argument stands for the program path, except in the rows that leave
 * it out or put help in its place.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/options.hpp"

namespace vl::game {
namespace {

TEST(Options, TheUsageTextIsTheFixedLiteral) {
    // The next two checks pin only the head and the tail; the length catches words added or
    // dropped in between, so it has to be updated together with the text.
    EXPECT_EQ(usage_text.size(), 268u);
    EXPECT_TRUE(usage_text.starts_with("usage: game [CONTENT] [--save BACKUP.sav] "));
    EXPECT_TRUE(usage_text.ends_with("[--bg-denoise D] [--no-record]\n"));
}

// An aggregate, so rows may leave out trailing members: a row that expects options stops after
// want, and one that expects an end passes {} for want, which makes an empty function.
struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(Options&)> want;  // applied to the defaults; unset when the parse must end
    // Compared only when want is unset.
    Exit exit{};
};

// The ASSERT macros return from this function alone, so a failed row does not keep the calling
// loop from checking the rows after it.
void check(const Case& c) {
    SCOPED_TRACE(c.name);
    const auto got = parse_options(c.args);
    if (c.want) {
        // The message is evaluated only when the assertion fails, so std::get<Exit> is not reached
        // after a successful parse, where it would throw.
        ASSERT_TRUE(std::holds_alternative<Options>(got)) << std::get<Exit>(got).err;
        Options want;
        c.want(want);
        EXPECT_EQ(std::get<Options>(got), want);
    } else {
        ASSERT_TRUE(std::holds_alternative<Exit>(got));
        EXPECT_EQ(std::get<Exit>(got), c.exit);
    }
}

// Help ends with status 0, yet its text sits in the same member as the error messages built by
// fails.
const Exit help{0, "", std::string(usage_text)};
// Exits are compared whole, so text must be the complete message with its closing newline.
Exit fails(const char* text) { return Exit{1, "", text}; }

TEST(Options, HelpAnywhereEndsWithTheUsageText) {
    // Help has to be looked for in all arguments, the program path included, before any value is
    // read. Otherwise "--save --help" would end with "--save needs a value" and "--scale x -h"
    // with "--scale needs a number", both with status 1.
    const Case cases[] = {
        {"--help after the content", {"velmora", "content", "--help"}, {}, help},
        {"-h first is still help", {"velmora", "-h"}, {}, help},
        {"help as the value of another option", {"velmora", "--save", "--help"}, {}, help},
        {"help as the program path", {"--help", "content"}, {}, help},
        {"help wins over a bad value", {"velmora", "--scale", "x", "-h"}, {}, help},
    };
    for (const Case& c : cases) check(c);
}

// GCC 12 takes the assignment of a short literal to a string in these tables' lambdas for an overlapping
// copy (-Wrestrict); rewriting one assignment only moves the report to the next.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
TEST(Options, TheFirstArgumentIsTheContentUnlessItIsAnOption) {
    // Only the argument right after the program path can be the content, and a leading dash alone
    // does not rule it out: "-" and "-ps" are folders, while "-psn" and whatever starts with it
    // are skipped. The path is normalised without a trailing separator, so "/games//./content//"
    // becomes "/games/content".
    const Case cases[] = {
        {"no arguments", {"velmora"}, [](Options&) {}},
        {"no program path either", {}, [](Options&) {}},
        {"a folder", {"velmora", "/games/content"}, [](Options& o) { o.content = "/games/content"; }},
        // As tab completion writes it, and other spellings of the same folder.
        {"a trailing separator", {"velmora", "/games/content/"}, [](Options& o) { o.content = "/games/content"; }},
        {"doubled separators and dots", {"velmora", "/games//./content//"},
         [](Options& o) { o.content = "/games/content"; }},
        {"a relative folder", {"velmora", "./content/"}, [](Options& o) { o.content = "content"; }},
        {"one letter", {"velmora", "x"}, [](Options& o) { o.content = "x"; }},
        {"empty", {"velmora", ""}, [](Options& o) { o.content = ""; }},
        {"a lone dash", {"velmora", "-"}, [](Options& o) { o.content = "-"; }},
        {"an option", {"velmora", "--save", "a.sav"}, [](Options& o) { o.save = "a.sav"; }},
        {"the process serial number", {"velmora", "-psn_0_1234"}, [](Options&) {}},
        {"-psn alone", {"velmora", "-psn"}, [](Options&) {}},
        {"-ps is a folder name", {"velmora", "-ps"}, [](Options& o) { o.content = "-ps"; }},
        {"a later folder is no content", {"velmora", "--mute", "content"}, [](Options& o) { o.mute = true; }},
    };
    for (const Case& c : cases) check(c);
}

TEST(Options, ValuesAndFlags) {
    // The last rows tie two options together: with --mute present, wherever it stands, --audio-ms
    // is not read, so "soon" or a missing value passes here although the same faults end the parse
    // when sound is on. 4294967295 is the largest value that fits 32 bits.
    const Case cases[] = {
        {"every option",
         {"velmora", "c", "--save", "s.sav", "--scale", "+7", "--res", "6", "--mute", "--settings", "set.json",
          "--smooth", "--cpu", "--mods", "m", "--dump-textures", "d", "--profile", "p.csv", "--tex-sharpness", "-0.25",
          "--tex-denoise", "1e-1", "--bg-sharpness", "+2", "--bg-denoise", ".5", "--no-record"},
         [](Options& o) {
             o.content = "c";
             o.save = "s.sav";
             // One leading plus is accepted, so "+7" gives 7; a plus with no digits after it is
             // refused.
             o.scale = 7;
             o.res = 6;
             o.mute = true;
             o.settings = "set.json";
             o.smooth = true;
             o.cpu = true;
             o.mods = "m";
             o.dump_textures = "d";
             o.profile = "p.csv";
             o.tex_sharpness = -0.25f;
             // Unlike -0.25, 2 and 0.5, the value 0.1 has no exact binary form, so "1e-1" must
             // round to the same float as this literal.
             o.tex_denoise = 0.1f;
             o.bg_sharpness = 2.0f;
             o.bg_denoise = 0.5f;
             o.no_record = true;
         }},
        {"--settings last falls back", {"velmora", "c", "--settings"}, [](Options& o) { o.content = "c"; }},
        {"--settings takes even an option name",
         {"velmora", "--settings", "--mute"},
         [](Options& o) {
             // --settings takes the next word whatever it is, and the search for flags still finds
             // that same word, so a single "--mute" sets both fields. --save differs: it refuses a
             // following option as its value.
             o.settings = "--mute";
             o.mute = true;
         }},
        {"--profile last is ignored", {"velmora", "--profile"}, [](Options&) {}},
        {"the first occurrence counts", {"velmora", "--scale", "2", "--scale", "5"}, [](Options& o) { o.scale = 2; }},
        {"the largest factor", {"velmora", "--scale", "21", "--res", "21"},
         [](Options& o) {
             // The upper limit is inclusive; 22 is refused.
             o.scale = 21;
             o.res = 21;
         }},
        {"--audio-ms", {"velmora", "--audio-ms", "4294967295"}, [](Options& o) { o.audio_ms = 4294967295u; }},
        {"muted: the priming depth is not read",
         {"velmora", "--mute", "--audio-ms", "soon"},
         [](Options& o) { o.mute = true; }},
        {"muted: nor its missing value", {"velmora", "--audio-ms", "--mute"}, [](Options& o) { o.mute = true; }},
    };
    for (const Case& c : cases) check(c);
}
#pragma GCC diagnostic pop

// A value that cannot be read as a number and one outside the allowed range give different
// messages, so the rows also fix how wide the integers are. For --scale, 4294967296 no longer fits
// 32 bits and is "no number". For --res, 4294967297 is still read and then fails the range of 1 to
// 21; cut to 32 bits it would become 1 and pass. Only 18446744073709551616, which is 2 to the
// power of 64, is too large to read.
TEST(Options, BadValuesEndWithStatusOne) {
    // The last four rows hold two faults each, and the message shows which option is read first:
    // save, scale, audio-ms, res, with tex-denoise ahead of bg-denoise. The order on the command
    // line does not matter: "--audio-ms x --scale x" reports the scale.
    const Case cases[] = {
        {"--save followed by an option", {"velmora", "--save", "--mute"}, {}, fails("--save needs a value\n")},
        {"--save last", {"velmora", "c", "--save"}, {}, fails("--save needs a value\n")},
        {"--scale beyond 32 bits", {"velmora", "--scale", "4294967296"}, {}, fails("--scale needs a number\n")},
        {"--scale negative", {"velmora", "--scale", "-1"}, {}, fails("--scale needs a number\n")},
        {"--scale a lone sign", {"velmora", "--scale", "+"}, {}, fails("--scale needs a number\n")},
        {"--scale with a blank", {"velmora", "--scale", "3 "}, {}, fails("--scale needs a number\n")},
        {"--scale 0", {"velmora", "--scale", "0"}, {}, fails("--scale needs a number from 1 to 21\n")},
        {"--scale past the texture", {"velmora", "--scale", "22"}, {}, fails("--scale needs a number from 1 to 21\n")},
        {"--audio-ms a word", {"velmora", "--audio-ms", "x"}, {}, fails("--audio-ms needs a number\n")},
        {"--audio-ms last", {"velmora", "--audio-ms"}, {}, fails("--audio-ms needs a value\n")},
        {"--res 0", {"velmora", "--res", "0"}, {}, fails("--res needs a number from 1 to 21\n")},
        {"--res overflowing the picture",
         {"velmora", "--res", "4294967297"},
         {},
         fails("--res needs a number from 1 to 21\n")},
        {"--res beyond 64 bits", {"velmora", "--res", "18446744073709551616"}, {}, fails("--res needs a number\n")},
        {"--res a fraction", {"velmora", "--res", "1.5"}, {}, fails("--res needs a number\n")},
        {"--mods last", {"velmora", "--mods"}, {}, fails("--mods needs a value\n")},
        {"--dump-textures then an option", {"velmora", "--dump-textures", "--cpu"}, {}, fails("--dump-textures needs a value\n")},
        {"a float that is a word", {"velmora", "--tex-denoise", "soft"}, {}, fails("--tex-denoise needs a number\n")},
        {"not a number is no number", {"velmora", "--bg-denoise", "nan"}, {}, fails("--bg-denoise needs a number\n")},
        {"an infinite float", {"velmora", "--bg-sharpness", "1e60"}, {}, fails("--bg-sharpness needs a number\n")},
        {"two signs", {"velmora", "--tex-sharpness", "+-1"}, {}, fails("--tex-sharpness needs a number\n")},
        {"a float value missing", {"velmora", "--bg-sharpness"}, {}, fails("--bg-sharpness needs a value\n")},
        {"the save is read before the scale",
         {"velmora", "--scale", "x", "--save"},
         {},
         fails("--save needs a value\n")},
        {"the scale before the priming depth",
         {"velmora", "--audio-ms", "x", "--scale", "x"},
         {},
         fails("--scale needs a number\n")},
        {"the priming depth before the resolution",
         {"velmora", "--res", "x", "--audio-ms", "x"},
         {},
         fails("--audio-ms needs a number\n")},
        {"the float options in their order",
         {"velmora", "--bg-denoise", "x", "--tex-denoise", "x"},
         {},
         fails("--tex-denoise needs a number\n")},
    };
    for (const Case& c : cases) check(c);
}

}  // namespace
}  // namespace vl::game
