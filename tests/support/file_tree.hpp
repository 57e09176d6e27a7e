#pragma once
// What a folder holds, for comparing folders whole.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vl::test {

// Every entry under the folder by its relative path: a file gives its bytes, a folder "<path>/" and a link
// "<path> ->" its target's text. Links are not followed; a missing folder holds nothing.
std::map<std::string, std::vector<uint8_t>> file_tree(const std::filesystem::path& root);

}  // namespace vl::test
