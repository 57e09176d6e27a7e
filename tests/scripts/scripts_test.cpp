// The README's commands (scripts/run.sh, scripts/test.sh and .ci/run), run for real over a copy of the scripts
// in which the programs they start (cmake, ctest, the package installer and the application) are stubs that
// record how they were called.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "support/process.hpp"

extern char** environ;

namespace vl::test {
namespace {

namespace fs = std::filesystem;

// One call of a stub: the folder it ran in and its arguments.
struct Call {
    fs::path cwd;
    std::vector<std::string> args;
};

// The folder that `dir`, given to a program started in `cwd`, names.
fs::path resolved(const fs::path& cwd, const std::string& dir) {
    fs::path p = (cwd / dir).lexically_normal();
    return p.has_filename() ? p : p.parent_path();
}

// Every call a stub recorded, in order.
std::vector<Call> calls_of(const fs::path& stub) {
    std::vector<Call> calls;
    std::ifstream in(stub.string() + ".log");
    std::string line;
    while (std::getline(in, line)) {
        if (line == "call") {
            calls.emplace_back();
            continue;
        }
        if (calls.empty()) continue;
        if (calls.back().cwd.empty()) calls.back().cwd = line;
        else calls.back().args.push_back(line);
    }
    return calls;
}

// A stub that records its calls beside itself, says "<name> ran" on its standard output and exits with `status`.
void write_stub(const fs::path& path, int status) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n"
                           "{ echo call; pwd -P; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> \"$0.log\"\n"
                           "echo \"${0##*/} ran\"\n"
                           "exit "
                        << status << "\n";
    fs::permissions(path, fs::perms::owner_all);
}

// A copy of the tree's scripts under `root`, with the package installer, cmake, ctest and the application
// replaced by stubs.
struct ScriptTree {
    fs::path tree;   // the copy of the source tree
    fs::path stubs;  // put first on PATH
    fs::path cmake, ctest, deps, velmora;

    ScriptTree(const fs::path& root, const std::string& name)
        : tree(root / name), stubs(root / "stub bin"), cmake(stubs / "cmake"), ctest(stubs / "ctest"),
          deps(tree / "scripts" / "deps.sh"), velmora(tree / "build" / "run" / "app" / "velmora") {
        const fs::path source = VL_SOURCE_DIR;
        fs::create_directories(tree / "scripts");
        for (const auto& e : fs::directory_iterator(source / "scripts"))
            if (e.is_regular_file()) fs::copy_file(e.path(), tree / "scripts" / e.path().filename());
        fs::create_directories(tree / ".ci");
        fs::copy_file(source / ".ci" / "run", tree / ".ci" / "run");
        fs::remove(deps);
        write_stub(deps, 0);
        write_stub(cmake, 0);
        write_stub(ctest, 0);
        write_stub(velmora, 7);
        // A content folder in the tree too, which a relative argument must not be taken for.
        fs::create_directories(tree / "content");
    }

    // The command that starts the script, named as a caller in the folder `cwd` names it, there with the stubs
    // first on PATH and the variables `env` ("NAME=value") set.
    std::vector<std::string> command(const std::string& script, const fs::path& cwd,
                                     const std::vector<std::string>& args,
                                     const std::vector<std::string>& env = {}) const {
        const char* path = std::getenv("PATH");
        std::vector<std::string> argv = {"/usr/bin/env", "-C", cwd.string(),
                                         "PATH=" + stubs.string() + ":" + (path ? path : "/usr/bin:/bin")};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back(script);
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // Runs the script (a path relative to the tree) in the folder `cwd` with the stubs first on PATH; returns
    // its exit status and its output in *output.
    int run(const std::string& script, const fs::path& cwd, const std::vector<std::string>& args,
            std::string* output) const {
        return run_tool(command((tree / script).string(), cwd, args), output);
    }
};

// What a program wrote on its standard output and on its standard error, and its status as a shell gives it
// (128 + the signal that ended it).
struct Streams {
    int status = -1;
    std::string out, err;
};

// Runs argv[0] with its standard output and standard error kept apart. With `closed_stdout` its standard output
// is a pipe whose reader has gone, as after `| head -1` has read its line; SIGPIPE is as a shell leaves it.
Streams run_apart(const std::vector<std::string>& argv, bool closed_stdout) {
    Streams result;
    TempDir dir("vl-streams");
    const std::string out_path = dir.path() + "/out", err_path = dir.path() + "/err";
    int out = -1;
    if (closed_stdout) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) {
            close(ends[0]);
            out = ends[1];
        }
    } else {
        out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out >= 0 && err >= 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out, 1);
        posix_spawn_file_actions_adddup2(&actions, err, 2);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        int ws = 0;
        if (rc == 0 && waitpid(pid, &ws, 0) == pid) {
            if (WIFEXITED(ws)) result.status = WEXITSTATUS(ws);
            else if (WIFSIGNALED(ws)) result.status = 128 + WTERMSIG(ws);
        }
    }
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    if (!closed_stdout) result.out = files::read_text(out_path).value_or("");
    result.err = files::read_text(err_path).value_or("");
    return result;
}

// The value after `option` in a call, as the folder it means; none when the option is not there.
std::optional<fs::path> folder_after(const Call& c, const std::string& option) {
    for (size_t i = 0; i + 1 < c.args.size(); ++i)
        if (c.args[i] == option) return resolved(c.cwd, c.args[i + 1]);
    return std::nullopt;
}

// The call of cmake that configures the build folder `build` (-B), and whether one builds it (--build).
std::optional<Call> configure_of(const std::vector<Call>& calls, const fs::path& build) {
    for (const Call& c : calls)
        if (folder_after(c, "-B") == build) return c;
    return std::nullopt;
}
bool builds(const std::vector<Call>& calls, const fs::path& build) {
    for (const Call& c : calls)
        if (folder_after(c, "--build") == build) return true;
    return false;
}

bool has(const std::vector<std::string>& args, const std::string& arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
}

std::string joined(const std::vector<std::string>& v) {
    std::ostringstream out;
    for (const auto& s : v) out << '[' << s << ']';
    return out.str();
}

struct RunCase {
    const char* tree;    // the source tree's folder name
    const char* caller;  // the folder run.sh is started from
    const char* arg;     // a content folder in the caller's folder, given relative to it
};

void PrintTo(const RunCase& c, std::ostream* out) {
    *out << "tree \"" << c.tree << "\", started in \"" << c.caller << "\" with \"" << c.arg << '"';
}

class RunScript : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunScript, ArgumentsAreRelativeToTheCallersFolderAndTheBuildStaysInTheTree) {
    const RunCase& c = GetParam();
    TempDir dir("vl-scripts");
    const fs::path root = fs::canonical(dir.path());
    const ScriptTree t(root, c.tree);
    const fs::path caller = root / c.caller;
    fs::create_directories(caller / c.arg);

    std::string output;
    const int status = t.run("scripts/run.sh", caller, {c.arg}, &output);
    ASSERT_EQ(status, 7) << output;  // the application's own status

    const std::vector<Call> started = calls_of(t.velmora);
    ASSERT_EQ(started.size(), 1u) << output;
    ASSERT_EQ(started[0].args.size(), 1u) << joined(started[0].args);
    const fs::path meant = resolved(started[0].cwd, started[0].args[0]);
    EXPECT_EQ(meant, caller / c.arg) << "the application was started in " << started[0].cwd << " with "
                                      << joined(started[0].args);

    // The build is configured from the tree into its build/run and built there, wherever run.sh is started.
    const std::vector<Call> cmake = calls_of(t.cmake);
    const fs::path build = t.tree / "build" / "run";
    const std::optional<Call> configure = configure_of(cmake, build);
    ASSERT_TRUE(configure) << output;
    EXPECT_EQ(folder_after(*configure, "-S"), t.tree) << joined(configure->args);
    EXPECT_TRUE(builds(cmake, build)) << output;
    EXPECT_EQ(calls_of(t.deps).size(), 1u) << "the packages were not checked";
}

INSTANTIATE_TEST_SUITE_P(Folders, RunScript,
                         ::testing::Values(RunCase{"tree", "caller", "content"},
                                           RunCase{"the tree", "my games", "content"},
                                           RunCase{"the tree", "my games", "my content"}));

// CI runs the test command with warnings as errors, and builds the run build as run.sh configures it, also
// with warnings as errors, without starting the application; a player's run.sh builds without them.
TEST(CiScript, RunsTheTestsAndBuildsTheRunBuildWithWarningsAsErrors) {
    TempDir dir("vl-scripts");
    const fs::path root = fs::canonical(dir.path());
    const ScriptTree t(root, "the tree");
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);

    std::string output;
    ASSERT_EQ(t.run(".ci/run", elsewhere, {}, &output), 0) << output;
    const std::vector<Call> ci = calls_of(t.cmake);
    EXPECT_FALSE(calls_of(t.ctest).empty()) << "the test command was not run: " << output;
    const std::optional<Call> test_build = configure_of(ci, t.tree / "build" / "test");
    ASSERT_TRUE(test_build) << output;
    EXPECT_TRUE(has(test_build->args, "-DVL_SANITIZE=ON")) << joined(test_build->args);
    EXPECT_TRUE(has(test_build->args, "-DVL_WERROR=ON")) << joined(test_build->args);
    const fs::path run_build = t.tree / "build" / "run";
    const std::optional<Call> ci_run = configure_of(ci, run_build);
    ASSERT_TRUE(ci_run) << "CI did not configure the run build: " << output;
    EXPECT_TRUE(builds(ci, run_build)) << output;
    EXPECT_TRUE(has(ci_run->args, "-DVL_WERROR=ON")) << joined(ci_run->args);
    EXPECT_TRUE(calls_of(t.velmora).empty()) << "CI started the application";

    // The player's run.sh in the same tree: the same configuration with warnings as errors switched off again
    // (the build folder's cache would keep them on otherwise).
    fs::remove(t.cmake.string() + ".log");
    ASSERT_EQ(t.run("scripts/run.sh", elsewhere, {}, &output), 7) << output;
    const std::optional<Call> player_run = configure_of(calls_of(t.cmake), run_build);
    ASSERT_TRUE(player_run) << output;
    std::vector<std::string> expected = ci_run->args;
    std::replace(expected.begin(), expected.end(), std::string("-DVL_WERROR=ON"), std::string("-DVL_WERROR=OFF"));
    EXPECT_EQ(player_run->args, expected) << "CI: " << joined(ci_run->args) << "\nrun.sh: " << joined(player_run->args);
}

// run.sh's standard output is the application's alone: `scripts/run.sh CONTENT --profile /dev/stdout > prof.csv`
// gets the table and nothing else. The build's lines go to standard error, and a failed build still ends run.sh
// with its status and its messages there.
struct OutputCase {
    const char* failing;           // the stub of the build step that fails, or nullptr
    int status;                    // run.sh's status: the failed step's, else the application's
    const char* out;               // what run.sh writes on standard output
    std::vector<std::string> err;  // lines that reach standard error
};

void PrintTo(const OutputCase& c, std::ostream* out) {
    *out << (c.failing ? c.failing : "nothing") << " fails";
}

class RunOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(RunOutput, StandardOutputCarriesOnlyTheApplications) {
    const OutputCase& c = GetParam();
    TempDir dir("vl-scripts");
    const fs::path root = fs::canonical(dir.path());
    const ScriptTree t(root, "the tree");
    if (c.failing) write_stub(std::string(c.failing) == "deps.sh" ? t.deps : t.stubs / c.failing, c.status);

    const Streams s = run_apart(t.command((t.tree / "scripts" / "run.sh").string(), root, {"--help"}), false);
    EXPECT_EQ(s.status, c.status) << s.err;
    EXPECT_EQ(s.out, c.out) << "standard error:\n" << s.err;
    for (const std::string& line : c.err)
        EXPECT_TRUE(s.err.find(line + "\n") != std::string::npos) << '"' << line << "\" is not on standard error:\n"
                                                                     << s.err;
    EXPECT_EQ(calls_of(t.velmora).size(), c.failing ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Builds, RunOutput,
                         ::testing::Values(OutputCase{nullptr, 7, "velmora ran\n", {"deps.sh ran", "cmake ran"}},
                                           OutputCase{"cmake", 3, "", {"deps.sh ran", "cmake ran"}},
                                           OutputCase{"deps.sh", 4, "", {"deps.sh ran"}}));

// `scripts/run.sh --help | head -1`: a reader that stops early ends the application, not the build before it.
TEST(RunOutputClosed, TheApplicationStartsWhenTheReaderHasGone) {
    TempDir dir("vl-scripts");
    const fs::path root = fs::canonical(dir.path());
    const ScriptTree t(root, "the tree");

    const Streams s = run_apart(t.command((t.tree / "scripts" / "run.sh").string(), root, {"--help"}), true);
    EXPECT_TRUE(builds(calls_of(t.cmake), t.tree / "build" / "run")) << "status " << s.status << "\n" << s.err;
    EXPECT_EQ(calls_of(t.velmora).size(), 1u) << "status " << s.status << "\n" << s.err;
}

// test.sh and .ci/run, started by a relative path, work in their own tree even where CDPATH names a folder that
// holds a tree at the same relative path (a cd through CDPATH would go there).
class CdpathScript : public ::testing::TestWithParam<const char*> {};

TEST_P(CdpathScript, RunsInItsOwnTree) {
    TempDir dir("vl-scripts");
    const fs::path root = fs::canonical(dir.path());
    const fs::path caller = root / "work";
    const ScriptTree t(caller, "the tree");
    const ScriptTree decoy(root / "decoy", "the tree");

    std::string output;
    ASSERT_EQ(run_tool(t.command(std::string("the tree/") + GetParam(), caller, {},
                                 {"CDPATH=" + (root / "decoy").string()}),
                       &output),
              0)
        << output;
    EXPECT_TRUE(calls_of(decoy.deps).empty()) << "the other tree's deps.sh ran: " << output;
    EXPECT_FALSE(calls_of(t.deps).empty()) << output;
    const std::vector<Call> cmake = calls_of(t.cmake);
    const std::optional<Call> test_build = configure_of(cmake, t.tree / "build" / "test");
    ASSERT_TRUE(test_build) << output;
    EXPECT_EQ(folder_after(*test_build, "-S"), t.tree) << joined(test_build->args);
    EXPECT_TRUE(builds(cmake, t.tree / "build" / "test")) << output;
    const std::vector<Call> ctest = calls_of(t.ctest);
    ASSERT_EQ(ctest.size(), 1u) << output;
    EXPECT_EQ(folder_after(ctest[0], "--test-dir"), t.tree / "build" / "test") << joined(ctest[0].args);
}

INSTANTIATE_TEST_SUITE_P(Scripts, CdpathScript, ::testing::Values("scripts/test.sh", ".ci/run"));

}  // namespace
}  // namespace vl::test
