/*
 * Locates, reads and checks the translation's text file, giving back either a JSON object or
 * nothing. read_patch_text makes its checks in order and treats two outcomes differently: an
 * absent file is passed over in silence, while a damaged one is named through report_patch_text,
 * which works out the path again for its message.
 */
#include "natives/patch_text.hpp"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "common/diagnostic.hpp"
#include "common/files.hpp"
#include "common/json_text.hpp"

namespace vl::natives {

std::optional<std::filesystem::path> patch_text_path(const std::filesystem::path& root) {
    if (!root.has_parent_path()) return std::nullopt;
    return root.parent_path() / "patch" / "text.json";
}

void report_patch_text(const std::filesystem::path& root, const std::string& problem) {
    const auto path = patch_text_path(root);
    const std::string line =
        fmt::format("{}: {}; the game's own text routines are used\n", path ? path->string() : "text.json", problem);
    diagnostic::line(line);
}

std::optional<nlohmann::json> read_patch_text(const std::filesystem::path& root) {
    if (std::getenv("VL_NO_PATCH")) return std::nullopt;
    const auto path = patch_text_path(root);
    if (!path) return std::nullopt;
    // With an error_code the existence check does not throw; a check that fails gives false and so
    // counts as no file.
    std::error_code ec;
    // Without the translation applied there is no file, and nothing to report.
    if (!std::filesystem::exists(*path, ec)) return std::nullopt;
    const auto text = files::read_text(*path);
    if (!text) {
        report_patch_text(root, fmt::format("cannot be read ({})", text.error().message));
        return std::nullopt;
    }
    auto doc = json_text::parse(*text);
    if (!doc) {
        report_patch_text(root, "is not JSON");
        return std::nullopt;
    }
    if (!doc->is_object()) {
        report_patch_text(root, "is not a JSON object");
        return std::nullopt;
    }
    return std::move(*doc);
}

}  // namespace vl::natives
