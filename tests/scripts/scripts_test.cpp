// The README's commands (scripts/run.sh and .ci/run), run for real over a copy of the scripts in which the
// programs they start (cmake, ctest, the package installer and the application) are stubs that record how
// they were called.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.hpp"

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

// A stub that records its calls beside itself and exits with `status`.
void write_stub(const fs::path& path, int status) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n"
                           "{ echo call; pwd -P; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> \"$0.log\"\n"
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

    // Runs the script (a path relative to the tree) in the folder `cwd` with the stubs first on PATH; returns
    // its exit status and its output in *output.
    int run(const std::string& script, const fs::path& cwd, const std::vector<std::string>& args,
            std::string* output) const {
        const char* path = std::getenv("PATH");
        std::vector<std::string> argv = {"/usr/bin/env", "-C", cwd.string(),
                                         "PATH=" + stubs.string() + ":" + (path ? path : "/usr/bin:/bin"),
                                         (tree / script).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_tool(argv, output);
    }
};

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

}  // namespace
}  // namespace vl::test
