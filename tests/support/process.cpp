/*
 * Runs external programs and provides scratch folders for them. A run collects both output streams
 * of the child in a temporary file, not a pipe, so the child cannot stall on a full pipe while the
 * parent sits in waitpid; the text is read back once the child has ended.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/files.hpp"

extern char** environ;

namespace vl::test {

int run_tool(const std::vector<std::string>& argv, std::string* errors) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    char errpath[] = "/tmp/vl-tool-XXXXXX";
    const int errfd = mkostemp(errpath, O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (errfd >= 0) {
        // File actions run in the order added, so both copies must come before the step that
        // closes everything from 3 up, errfd included.
        posix_spawn_file_actions_adddup2(&actions, errfd, 2);
        posix_spawn_file_actions_adddup2(&actions, errfd, 1);
    }
    // Whatever this process holds without close-on-exec (a test's deliberately, a library's) stays here.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (rc == 0) {
        int ws = 0;
        // A child ended by a signal has no exit status and leaves -1 too.
        if (waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) status = WEXITSTATUS(ws);
    }
    if (errfd >= 0) {
        close(errfd);
        if (errors) *errors = files::read_text(errpath).value_or("");
        unlink(errpath);
    }
    return status;
}

TempDir::TempDir(const std::string& prefix) : TempDir(std::filesystem::temp_directory_path(), prefix) {}

TempDir::TempDir(const std::filesystem::path& parent, const std::string& prefix) {
    std::string tmpl = (parent / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so tmpl then holds the real name.
    if (!mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace vl::test
