#include "app/game_folder.hpp"

#include <cstdlib>

#include <QStandardPaths>
#include <QString>

namespace vl::game {

std::optional<std::filesystem::path> find_game_folder() {
#ifdef _WIN32
    const char* home = std::getenv("APPDATA");
#else
    const char* home = std::getenv("HOME");
#endif
    // Without a home folder Qt would fall back to the root folder; the game is never kept there.
    if (!home || !*home) return std::nullopt;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) return std::nullopt;
    return std::filesystem::path(data.toStdString()) / "Velmora+";
}

}  // namespace vl::game
