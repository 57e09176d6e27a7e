#include "support/descriptors.hpp"

#include <dirent.h>

#include <cstdlib>
#include <map>
#include <system_error>

#include "common/files.hpp"
#include "support/game_archive.hpp"

namespace vl::test {

namespace fs = std::filesystem;

std::string own_descriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return "no /proc/self/fd\n";
    std::map<int, std::string> held;
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd <= 2 || fd == ::dirfd(dir)) continue;
        std::error_code ec;
        held[int(fd)] = fs::read_symlink(fs::path("/proc/self/fd") / e->d_name, ec).string();
    }
    ::closedir(dir);
    std::string out;
    for (const auto& [fd, target] : held) out += std::to_string(fd) + " " + target + "\n";
    return out;
}

void write_descriptor_lister(const fs::path& script) {
    // find runs in a child of the shell and lists the shell's table; its own descriptors are not in it. It
    // writes the file itself: a redirection or a pipe would have the shell hold more while find looks (dash
    // keeps a copy of the descriptor it redirects).
    const std::string text = "#!/bin/sh\n"
                             "/usr/bin/find /proc/$$/fd -mindepth 1 ! -name 0 ! -name 1 ! -name 2 "
                             "-fprintf \"$0.fds.part\" '%f %l\\n' || exit 1\n"
                             "/usr/bin/mv \"$0.fds.part\" \"$0.fds\"\n";
    if (!files::write(script, text_bytes(text))) std::abort();
    fs::permissions(script, fs::perms::owner_all);
}

std::optional<std::string> take_descriptor_list(const fs::path& script) {
    const fs::path list = script.string() + ".fds";
    auto text = files::read_text(list);
    if (!text) return std::nullopt;
    std::error_code ec;
    fs::remove(list, ec);
    return *text;
}

}  // namespace vl::test
