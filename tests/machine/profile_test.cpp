/*
 * Checks the instruction profile from counting to report. The interpreter raises one counter per
 * halfword of code, profile_flush() turns the non-zero counters into a segment together with the
 * overlays loaded at that moment, and profile::rows() maps the addresses to labelled functions.
 * The tests for labels, rows and padding feed hand-made segments or rows to the pure functions,
 * the write tests look at files and console output, and the last ones run real code on a machine.
 * Segments must keep their own overlay lists, because the same address can belong to different
 * overlays at different times.
 */
#include "machine/profile.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files.hpp"
#include "machine/interp.hpp"
#include "support/asm.hpp"
#include "support/env_guard.hpp"
#include "support/process.hpp"
#include "support/program_machine.hpp"

namespace vl::test {
namespace {

// Takes the counts first so that tests without overlays can leave the list out; the struct itself
// holds the overlays first.
ProfileSegment segment(std::vector<std::pair<uint32_t, uint32_t>> counts,
                       std::vector<std::array<uint32_t, 3>> overlays = {}) {
    return ProfileSegment{std::move(overlays), std::move(counts)};
}

TEST(ProfileLabels, OddLinesOfTheLabelsFile) {
    // A line needs five fields and a plain hexadecimal address, where a leading plus is accepted
    // but 0x is not. That drops "prefixed", "short" and "empty" and leaves five static labels.
    // They come back sorted by address, and the two at 0x02000C00 keep their order in the file,
    // which the lookup in rows() depends on.
    const std::string text =
        "static,2000800,L1,x,src/a.c\r\n"
        "static,+2000900,L2,x,src/b.c,more\n"
        "static,0x2000a00,prefixed,x,src/c.c\n"
        "static,2000b00,short,x\n"
        "static,,empty,x,src/d.c\n"
        "static,2000c00,dupA,x,first\n"
        "ov06,21a0000,Ov,x,ov.c\n"
        "static,2000700,late,x,src/e.c\n"
        "static,2000c00,dupB,x,second\r";  // no line feed after it: the carriage return stays
    const auto labels = profile::parse_labels(text);
    ASSERT_EQ(labels.size(), 2u);
    const auto& s = labels.at("static");
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0].name, "late");
    EXPECT_EQ(s[1].name, "L1");
    EXPECT_EQ(s[1].source, "src/a.c");  // the carriage return before the line feed is gone
    EXPECT_EQ(s[2].address, 0x02000900u);
    EXPECT_EQ(s[3].name, "dupA");
    EXPECT_EQ(s[4].name, "dupB");
    EXPECT_EQ(s[4].source, "second\r");
    EXPECT_EQ(labels.at("ov06")[0].address, 0x021A0000u);
}

TEST(ProfileRows, ModulesLabelsAndOrder) {
    const auto labels = profile::parse_labels(
        "static,2000800,L1,x,a.c\nstatic,2000900,L2,x,b.c\nstatic,2000c00,dupA,x,p\nstatic,2000c00,dupB,x,q\n"
        "ov06,21a0000,Ov6,x,ov.c\n");
    // An address goes to the first overlay record of its segment that holds it, the end being
    // exclusive, and otherwise to static. Within the module it belongs to the last label at or
    // below it. So 0x021A0010 counts for ov06 in the second segment but for ov123 in the third,
    // where that record comes first.
    const std::vector<ProfileSegment> segments = {
        segment({{0x02000804, 5}, {0x020008FE, 7}, {0x020007FE, 3}, {0x02000904, 12}}),
        segment({{0x021A0010, 4}, {0x02000C02, 11}, {0x021C0000, 1}}, {{6, 0x021A0000, 0x021C0000}}),
        segment({{0x021A0010, 2}}, {{123, 0x021A0000, 0x021C0000}, {6, 0x021A0000, 0x021C0000}}),
        segment({{0x02000804, 12}}),
    };
    const auto rows = profile::rows(segments, labels);
    struct Want {
        const char* module;
        uint32_t address;
        const char* name;
        const char* source;
        uint64_t instructions;
    };
    // Rows are sorted by instructions, highest first. L1 gets 5 + 7 from the first segment and 12
    // from the last, and dupB gets 11 + 1. An address below the first label, or in a module
    // without labels, becomes a row of its own with "?" as its source.
    const Want want[] = {
        {"static", 0x02000800, "L1", "a.c", 24},  // two segments and two addresses add up
        {"static", 0x02000900, "L2", "b.c", 12},  // ties keep (module, address) order
        {"static", 0x02000C00, "dupB", "q", 12},  // the last of equal labels; 0x021C0000 lies past ov06's end
        {"ov06", 0x021A0000, "Ov6", "ov.c", 4},
        {"static", 0x020007FE, "unlabelled_020007fe", "?", 3},
        {"ov123", 0x021A0010, "unlabelled_021a0010", "?", 2},  // the first record that holds the address
    };
    ASSERT_EQ(rows.size(), std::size(want));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].module, want[i].module);
        EXPECT_EQ(rows[i].address, want[i].address);
        EXPECT_EQ(rows[i].name, want[i].name);
        EXPECT_EQ(rows[i].source, want[i].source);
        EXPECT_EQ(rows[i].instructions, want[i].instructions);
    }
    EXPECT_EQ(profile::csv(std::span(rows).first(2)),
              "module,addr,name,source,instructions\n"
              "static,02000800,L1,a.c,24\n"
              "static,02000900,L2,b.c,12\n");
    // The summary groups by source file and puts all overlays under one heading, with overlays
    // before static and the sources in order within each. Shares are of the total of 57
    // instructions: 24 / 57 is 42.11%.
    EXPECT_EQ(profile::summary(rows, "/tmp/p.csv"),
              "profile: 6 functions ran as the game's code, 57 instructions -> /tmp/p.csv\n"
              "  overlays ?                          1 functions   3.51% of instructions\n"
              "  overlays ov.c                       1 functions   7.02% of instructions\n"
              "  static   ?                          1 functions   5.26% of instructions\n"
              "  static   a.c                        1 functions  42.11% of instructions\n"
              "  static   b.c                        1 functions  21.05% of instructions\n"
              "  static   q                          1 functions  21.05% of instructions\n");
    // The raw dump adds up equal addresses over all segments and ignores overlays, so 0x021A0010
    // shows 4 + 2 = 6 although rows() splits it between two modules. The lines are in address
    // order.
    EXPECT_EQ(profile::raw_dump(segments),
              "020007fe,3\n02000804,17\n020008fe,7\n02000904,12\n02000c02,11\n021a0010,6\n021c0000,1\n");
}

TEST(ProfileSummary, PadsByCharactersNotScreenColumns) {
    struct Case {
        std::string source;
        size_t blanks;  // after the source, before the column separator
    };
    // The source column is 22 characters wide, counted in code points: three CJK characters take
    // nine bytes in UTF-8 but still get 19 blanks. A longer source gets no blanks and pushes the
    // rest of the line to the right.
    const Case cases[] = {
        {"a.c", 19},
        {"\u65e5\u672c\u8a9e", 19},                     // three CJK characters, two columns wide each
        {"\u00e9t\u00e9.c", 17},                         // two-byte characters
        {"\U0001F600", 21},                                // a four-byte character
        {"e\u0301", 20},                                  // a combining accent is a character of its own
        {"\xFF\xFEx", 19},                                // bytes that are not UTF-8: one character each
        {std::string(22, 'x'), 0},
        {"\u6587\u5b57\u5217\u6587\u5b57\u5217\u6587\u5b57\u5217\u6587\u5b57\u5217", 10},
        {"\u6587\u5b57\u5217\u6587\u5b57\u5217\u6587\u5b57\u5217\u6587\u5b57\u5217"
         "\u6587\u5b57\u5217\u6587\u5b57\u5217\u6587\u5b57\u5217\u6587\u5b57", 0},  // 23: not cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const profile::Row row{"ov06", 0x021A0000, "f", c.source, 7};
        EXPECT_EQ(profile::summary(std::span(&row, 1), "p.csv"),
                  "profile: 1 functions ran as the game's code, 7 instructions -> p.csv\n  overlays " + c.source +
                      std::string(c.blanks, ' ') + "     1 functions 100.00% of instructions\n");
    }
}

TEST(ProfileWrite, FilesAndConsole) {
    TempDir dir("vl-profile");
    const std::string labels = dir.path() + "/labels_all.csv";
    const std::string out = dir.path() + "/p.csv";
    const std::string raw = dir.path() + "/raw.txt";
    // The length 24 is the text with its line feed but without the terminating zero.
    ASSERT_TRUE(files::write(labels, std::span(reinterpret_cast<const uint8_t*>("static,2000800,L1,x,a.c\n"), 24)));
    // VL_PROFILE_RAW names the file for the raw dump, which write() produces in addition to the
    // CSV.
    EnvGuard env("VL_PROFILE_RAW", raw);
    // Both addresses lie at or after L1, the one label there is, so the CSV has a single row of 2
    // + 12 = 14 while the raw dump keeps them apart.
    const std::vector<ProfileSegment> segments = {segment({{0x02000800, 2}, {0x020008FE, 12}})};
    testing::internal::CaptureStdout();
    profile::write(segments, labels, out);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "profile: 1 functions ran as the game's code, 14 instructions -> " + out +
                  "\n  static   a.c                        1 functions 100.00% of instructions\n");
    EXPECT_EQ(files::read_text(out).value_or(""), "module,addr,name,source,instructions\nstatic,02000800,L1,a.c,14\n");
    EXPECT_EQ(files::read_text(raw).value_or(""), "02000800,2\n020008fe,12\n");
}

TEST(ProfileWrite, NoSegmentsAndNoLabels) {
    TempDir dir("vl-profile");
    const std::string out = dir.path() + "/p.csv";
    EnvGuard env("VL_PROFILE_RAW", std::nullopt);
    testing::internal::CaptureStdout();
    // A missing labels file adds nothing to the console output, and an empty profile still writes
    // the CSV with just its header line.
    profile::write({}, dir.path() + "/missing.csv", out);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "profile: 0 functions ran as the game's code, 0 instructions -> " + out + "\n");
    EXPECT_EQ(files::read_text(out).value_or(""), "module,addr,name,source,instructions\n");
}

TEST(ProfileWrite, UnwritablePathsGiveOneLineEachAndNoCrash) {
    TempDir dir("vl-profile");
    const std::string out = dir.path() + "/p.csv";
    // The parent folder does not exist and write() does not create it, so opening the file fails.
    const std::string raw = dir.path() + "/no/such/folder/raw.txt";
    EnvGuard env("VL_PROFILE_RAW", raw);
    const std::vector<ProfileSegment> segments = {segment({{0x02000800, 2}})};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    profile::write(segments, dir.path() + "/missing.csv", out);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "raw profile: could not write " + raw + ": No such file or directory\n");
    // The profile itself still goes out.
    EXPECT_TRUE(console.starts_with("profile: 1 functions"));
    EXPECT_TRUE(files::read_text(out));

    const std::string bad = dir.path() + "/no/p.csv";
    // The raw dump has to be switched off here, or its own error line would join the one expected
    // for the CSV.
    EnvGuard off("VL_PROFILE_RAW", std::nullopt);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    profile::write(segments, dir.path() + "/missing.csv", bad);
    // The summary names the CSV as its destination, so it is not printed when that file could not
    // be written.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "profile: could not write " + bad + ": No such file or directory\n");
}

TEST(ProfileFlush, KeepsNonZeroCountersWithTheLoadedOverlays) {
    ProgramMachine p;
    auto g = p.start();
    Machine& m = g->machine;
    m.profile_flush();  // no counters: nothing
    EXPECT_TRUE(m.profile_segments.empty());
    // Counting is optional: the counters exist once they are emplaced, and a flush without them
    // does nothing.
    m.profile_counts.emplace(profile::counter_count, 0);
    m.profile_flush();  // all zero: no segment
    EXPECT_TRUE(m.profile_segments.empty());

    auto& c = *m.profile_counts;
    // Indices below 0x200000 stand for main RAM at 0x02000000 + 2 * index, so 0x400 is 0x02000800.
    // The ones from 0x200000 on stand for ITCM at 0x01FF8000 + 2 * (index - 0x200000), so 0x3FFF
    // past the start is 0x01FFFFFE.
    c[0x200000 + 0x3FFF] = 2;  // 0x01FFFFFE
    c[0x400] = 3;              // 0x02000800
    c[0x1FFFFF] = 1;           // 0x023FFFFE
    m.loaded_overlays = {{6, 0x021A0000, 0x021C0000}};
    m.profile_flush();
    ASSERT_EQ(m.profile_segments.size(), 1u);
    const ProfileSegment& s = m.profile_segments[0];
    EXPECT_EQ(s.overlays, m.loaded_overlays);
    // The counts come in index order, which puts ITCM last although its addresses are lower.
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{0x02000800, 3}, {0x023FFFFE, 1}, {0x01FFFFFE, 2}};
    EXPECT_EQ(s.counts, want);
    // A flush clears the counters, so the next segment starts from zero and nothing is counted
    // twice.
    EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](uint32_t v) { return v == 0; }));
}

TEST(ProfileCounting, AThumbLoopInMainRamAndInItcm) {
    // r1 goes from 3 to 0, so subs and bne run three times each and the first and last
    // instructions once.
    const char* loop = "movs r1, #3\n1: subs r1, #1\nbne 1b\nbx lr\n";
    ProgramMachine p;
    p.code(0x02001000, loop, Isa::Thumb);
    auto g = p.start();
    Machine& m = g->machine;
    const std::vector<uint8_t> code = assemble(loop, Isa::Thumb);
    // Offset 0x1000 in ITCM is address 0x01FF9000 in the range the counters cover.
    std::copy(code.begin(), code.end(), m.ram.itcm.begin() + 0x1000);
    m.profile_counts.emplace(profile::counter_count, 0);
    NoSubsystems none;
    // Bit 0 of the start address selects Thumb, so the code itself begins at 0x02001000.
    interp::interpret(m, none, 0x02001001, {});
    interp::interpret(m, none, 0x01FF9001, {});
    interp::interpret(m, none, 0x02401001, {});  // the main-RAM mirror runs the same code uncounted
    m.profile_flush();
    ASSERT_EQ(m.profile_segments.size(), 1u);
    // If the run through the mirror were counted as main RAM, the first four counts would be
    // doubled.
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {0x02001000, 1}, {0x02001002, 3}, {0x02001004, 3}, {0x02001006, 1},
        {0x01FF9000, 1}, {0x01FF9002, 3}, {0x01FF9004, 3}, {0x01FF9006, 1},
    };
    EXPECT_EQ(m.profile_segments[0].counts, want);
}

TEST(ProfileCounting, CountersStopAtTheTop) {
    ProgramMachine p;
    p.code(0x02001000, "bx lr\n");
    auto g = p.start();
    Machine& m = g->machine;
    m.profile_counts.emplace(profile::counter_count, 0);
    (*m.profile_counts)[0x800] = 0xFFFFFFFF;
    NoSubsystems none;
    interp::interpret(m, none, 0x02001000, {});
    EXPECT_EQ((*m.profile_counts)[0x800], 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vl::test
