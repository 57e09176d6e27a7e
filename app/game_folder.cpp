#include "app/game_folder.hpp"

#include <cstdlib>

namespace vl::game {

namespace {

// A variable's value, none when it is unset or empty.
const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

std::optional<std::filesystem::path> find_game_folder() {
#ifdef _WIN32
    const char* home = variable("APPDATA");
    if (!home) return std::nullopt;
    return std::filesystem::path(home) / "Velmora+";
#else
    // Without a home folder the game is never kept anywhere else (the root folder, the working folder).
    const char* home = variable("HOME");
    if (!home) return std::nullopt;
    // A relative XDG_DATA_HOME would put the folder wherever the program was started from: it is ignored, as
    // the XDG base directory rules say. The bytes are kept as they are: a name that is not UTF-8 is still the
    // player's folder.
    const char* data = variable("XDG_DATA_HOME");
    if (data && data[0] == '/') return std::filesystem::path(data) / "Velmora+";
    return std::filesystem::path(home) / ".local" / "share" / "Velmora+";
#endif
}

}  // namespace vl::game
