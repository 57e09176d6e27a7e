/*
 * Walks a folder recursively into a sorted map, so two trees can be compared with a single
 * equality test.
 */
#include "support/file_tree.hpp"

#include "common/files.hpp"

namespace vl::test {

namespace fs = std::filesystem;

std::map<std::string, std::vector<uint8_t>> file_tree(const fs::path& root) {
    std::map<std::string, std::vector<uint8_t>> out;
    std::error_code ec;
    // The directory iterator would throw on a missing root.
    if (!fs::exists(fs::symlink_status(root, ec))) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = e.path().lexically_relative(root).string();
        // Links must be tested first, because is_regular_file looks through a link to its target.
        if (e.is_symlink()) {
            const std::string target = fs::read_symlink(e.path()).string();
            out[rel + " ->"] = std::vector<uint8_t>(target.begin(), target.end());
        } else if (e.is_regular_file()) {
            out[rel] = files::read(e.path()).value_or(std::vector<uint8_t>{});
        } else {
            out[rel + "/"] = {};
        }
    }
    return out;
}

}  // namespace vl::test
