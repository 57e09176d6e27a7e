// asset_index: writes the asset index of an extracted content folder ("index/textures.json" and
// "index/planes.json", which give textures and background planes their names for mods and dumps), as the
// first-run set-up does after an extraction. For content folders made some other way or whose index is gone.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "common/diagnostic.hpp"
#include "common/given_fds.hpp"
#include "common/safe_path.hpp"
#include "present/assetindex.hpp"

namespace {

constexpr std::string_view usage =
    "usage: asset_index CONTENT\n"
    "Writes CONTENT/index/textures.json and CONTENT/index/planes.json, the names of the game's textures and\n"
    "background planes for mods and dumps, for an extracted content folder (\"content\" in the game folder).\n";

}  // namespace

int main(int argc, char** argv) {
    // Before anything opens a descriptor: a closed 1 or 2 would be taken by the next file opened, and the lines
    // for the player, written to a closed 2, would fail and end the program.
    vl::given_fds::take_at_start();
    // A reader that has gone fails the write, which is told and ends with status 1, as a full disk does.
    std::signal(SIGPIPE, SIG_IGN);
    namespace fs = std::filesystem;
    if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
        // Asked for, the usage is the program's output; a usage that could not be written is no success.
        if (std::fwrite(usage.data(), 1, usage.size(), stdout) != usage.size() || std::fflush(stdout) != 0) {
            vl::diagnostic::line(
                fmt::format("asset_index: the usage could not be written: {}\n", std::strerror(errno)));
            return 1;
        }
        return 0;
    }
    if (argc != 2 || std::string_view(argv[1]).empty() || argv[1][0] == '-') {
        vl::diagnostic::line(usage);
        return 1;
    }
    const fs::path content = vl::normal_folder(argv[1]);
    std::error_code ec;
    if (!fs::is_directory(content / "assets", ec)) {
        vl::diagnostic::line(
            fmt::format("{}: no \"assets\" folder, so not an extracted content folder\n", content.string()));
        return 1;
    }
    if (auto r = vl::assetindex::write(content); !r) {
        vl::diagnostic::line(fmt::format("{}: {}\n", (content / "index").string(), r.error().message));
        return 1;
    }
    vl::diagnostic::line(fmt::format("wrote {}\n", (content / "index").string()));
    return 0;
}
