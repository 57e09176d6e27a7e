#include "app/save_transfer.hpp"

namespace vl::game {

void export_save(Dialogs& dialogs, const std::filesystem::path&) {
    dialogs.error("Export", "Saves cannot be exported by this build yet.");
}

bool import_save(Dialogs& dialogs, const std::filesystem::path&, const std::function<void()>&) {
    dialogs.error("Import", "Saves cannot be imported by this build yet.");
    return false;
}

}  // namespace vl::game
