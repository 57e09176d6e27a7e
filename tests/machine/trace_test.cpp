/*
 * Checks the instruction trace that VL_PCLOG asks for, from parsing its text to the file that is
 * written, and the text form of a call chain. A machine picks up the setting when it is built, but
 * most trace tests assign trace_config after start() so that they can name a file in their own
 * temporary folder. Interpreting then collects records from the start address until the stop
 * address is reached, writes them and clears the setting, so a machine traces once per setting.
 */
#include "machine/trace.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "common/files.hpp"
#include "machine/interp.hpp"
#include "machine/machine.hpp"
#include "support/process.hpp"
#include "support/program_machine.hpp"

namespace vl::test {
namespace {

TEST(Pclog, Parsing) {
    struct Case {
        const char* value;
        std::optional<TraceConfig> want;
    };
    // The fields are start, stop and path, with both addresses in hexadecimal. A leading plus is
    // accepted, a minus is not, and 100000000 fails because it needs 33 bits. The path ends at the
    // next comma, so "p,more,fields" gives "p", and it may be empty.
    const Case cases[] = {
        {"0x2034a08,0x2034a10,/tmp/t.txt", TraceConfig{0x2034a08, 0x2034a10, "/tmp/t.txt"}},
        {"2034a08,2034a10,/tmp/t.txt", TraceConfig{0x2034a08, 0x2034a10, "/tmp/t.txt"}},
        {"0x0x2034a08,0X2034A10,/tmp/t.txt", std::nullopt},  // only a lower-case prefix is removed
        {"0x0x2034a08,0x2034A10,/tmp/t.txt", TraceConfig{0x2034a08, 0x2034a10, "/tmp/t.txt"}},
        {"+1,+ff,p,more,fields", TraceConfig{1, 0xff, "p"}},
        {"ffffffff,0,", TraceConfig{0xffffffff, 0, ""}},
        {"0x2034a08,0x2034a10", std::nullopt},
        {"0x2034a08,zz,/tmp/t.txt", std::nullopt},
        {",1,p", std::nullopt},
        {"+,1,p", std::nullopt},
        {"-1,1,p", std::nullopt},
        {"100000000,1,p", std::nullopt},
        {"1,2,/tmp/\xff.txt", std::nullopt},  // not valid text
        {"1,2,/tmp/\xc3\xa9.txt", TraceConfig{1, 2, "/tmp/\xc3\xa9.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto got = trace::parse_pclog(c.value);
        // This must be an ASSERT: the block below dereferences both optionals and relies on them
        // agreeing.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(got->start, c.want->start);
            EXPECT_EQ(got->stop, c.want->stop);
            EXPECT_EQ(got->path, c.want->path);
        }
    }
}

TEST(Pclog, ReadFromTheEnvironmentWhenTheMachineIsBuilt) {
    const char* old = std::getenv("VL_PCLOG");
    // The value is copied into a string because the pointer from getenv may become invalid once
    // setenv changes the variable.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("VL_PCLOG", "0x2001000,0x2001008,/tmp/x", 1);
    ProgramMachine p;
    auto g = p.start();
    // The environment is put back before the first assertion, since a failing ASSERT leaves the
    // test at once and would let the setting leak into later tests.
    if (saved) setenv("VL_PCLOG", saved->c_str(), 1);
    else unsetenv("VL_PCLOG");
    ASSERT_TRUE(g->machine.trace_config);
    EXPECT_EQ(g->machine.trace_config->start, 0x2001000u);
    EXPECT_EQ(g->machine.trace_config->path, "/tmp/x");
}

TEST(Pclog, RecordsFromStartUpToStopAndWritesOnce) {
    TempDir dir("vl-pclog");
    const std::string path = dir.path() + "/trace.txt";
    ProgramMachine p;
    p.code(0x02001000, "mov r0, #1\nmov r0, #2\nmov r0, #3\nbx lr\n");
    auto g = p.start();
    Machine& m = g->machine;
    m.trace_config = TraceConfig{0x02001000, 0x02001008, path};
    NoSubsystems none;
    interp::interpret(m, none, 0x02001000, {});

    const auto text = files::read_text(path);
    ASSERT_TRUE(text);
    // A line holds the instruction's address, r0 to r12, sp, lr and the next address, all in
    // hexadecimal without a prefix. Registers are shown after the instruction ran, so the first
    // line already has r0 as 1. The instruction at the stop address, 0x02001008, is not recorded.
    EXPECT_EQ(*text,
              "2001000 1 0 0 0 0 0 0 0 0 0 0 0 0 27e3778 fffffff0 2001004\n"
              "2001004 2 0 0 0 0 0 0 0 0 0 0 0 0 27e3778 fffffff0 2001008\n");
    EXPECT_FALSE(m.trace_config);
    EXPECT_FALSE(m.trace_records);

    // Reaching the start again writes nothing more.
    std::filesystem::remove(path);
    // The file was deleted first, so its absence afterwards proves that the cleared setting did
    // not start a second trace.
    interp::interpret(m, none, 0x02001000, {});
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Pclog, SameStartAndStopTracesOnePass) {
    TempDir dir("vl-pclog");
    const std::string path = dir.path() + "/trace.txt";
    ProgramMachine p;
    p.code(0x02001000, "mov r1, #3\n1: subs r1, r1, #1\nbne 1b\nbx lr\n");
    auto g = p.start();
    Machine& m = g->machine;
    // Start and stop are both the subs instruction. The first arrival starts the trace instead of
    // ending it, and the branch back ends it. That gives two records, subs and bne, both with r1
    // as 2 because the loop count has dropped from 3 once.
    m.trace_config = TraceConfig{0x02001004, 0x02001004, path};
    NoSubsystems none;
    testing::internal::CaptureStderr();
    interp::interpret(m, none, 0x02001000, {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pclog: 2 instructions -> " + path + "\n");
    EXPECT_EQ(files::read_text(path).value_or(""),
              "2001004 0 2 0 0 0 0 0 0 0 0 0 0 0 27e3778 fffffff0 2001008\n"
              "2001008 0 2 0 0 0 0 0 0 0 0 0 0 0 27e3778 fffffff0 2001004\n");
}

TEST(Pclog, AFailedWriteSaysSoAndTheGameGoesOn) {
    TempDir dir("vl-pclog");
    // The parent folder is never created, so opening the file for writing fails.
    const std::string path = dir.path() + "/missing/trace.txt";
    ProgramMachine p;
    p.code(0x02001000, "mov r0, #1\nmov r0, #2\nmov r0, #3\nbx lr\n");
    auto g = p.start();
    Machine& m = g->machine;
    m.trace_config = TraceConfig{0x02001000, 0x02001008, path};
    NoSubsystems none;
    testing::internal::CaptureStderr();
    // The 3 comes from the last mov, which sits at the stop address, so execution went on past the
    // failed write.
    EXPECT_EQ(interp::interpret(m, none, 0x02001000, {}), 3u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pclog: could not write 2 instructions to " + path + ": No such file or directory\n");
    // The setting is cleared even after a failure, so the write is not tried again, and the
    // message goes to stderr without an entry in the machine's log.
    EXPECT_FALSE(m.trace_config);
    EXPECT_TRUE(m.log.empty());
}

TEST(CallChain, Text) {
    const uint32_t chain[] = {0x02034A08, 0x020446C0, 0x0201E88C};
    // Addresses are printed in lower case without leading zeros, so 0x02034A08 becomes 0x2034a08.
    // An empty chain gives empty text.
    EXPECT_EQ(trace::chain_text(chain), "0x2034a08 > 0x20446c0 > 0x201e88c");
    EXPECT_EQ(trace::chain_text({}), "");
}

}  // namespace
}  // namespace vl::test
