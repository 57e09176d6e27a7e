/*
 * Turns outside names into relative paths by splitting at each slash and testing a component
 * before it is appended, so the first bad one ends the work with a Damaged error. A separate
 * helper tidies a folder path as text, without looking at the disk.
 */
#include "common/safe_path.hpp"

#include <fmt/format.h>

namespace vl {

Result<std::filesystem::path> safe_relative_path(std::string_view rel) {
    auto bad = [&](std::string_view why) {
        return fail(fmt::format("unsafe path \"{}\": {}", rel, why), Error::Kind::Damaged);
    };
    if (rel.empty()) return bad("empty");
    if (rel.front() == '/') return bad("absolute");
    std::filesystem::path out;
    size_t start = 0;
    while (true) {
        const size_t slash = rel.find('/', start);
        const std::string_view part = rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start);
        // "a//b" fails here, and so does "a/": start then equals the length, and substr gives an
        // empty part.
        if (part.empty()) return bad("empty component");
        if (part == "." || part == "..") return bad("dot component");
        if (part.find('\\') != std::string_view::npos) return bad("backslash");
        if (part.find('\0') != std::string_view::npos) return bad("NUL byte");
        out /= std::filesystem::path(std::string(part));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

Result<std::filesystem::path> safe_join(const std::filesystem::path& root, std::string_view rel) {
    auto r = safe_relative_path(rel);
    if (!r) return std::unexpected(r.error());
    return root / *r;
}

std::filesystem::path normal_folder(const std::filesystem::path& given) {
    std::filesystem::path folder = given.lexically_normal();
    // Normalising keeps a trailing separator: "x/content/" has no filename, and its parent is
    // "x/content". The root has no relative part and stays "/".
    if (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
    return folder;
}

}  // namespace vl
