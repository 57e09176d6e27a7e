#pragma once
// Runs a tool with an argument vector (never through a shell) for the fixture builders.

#include <filesystem>
#include <string>
#include <vector>

namespace vl::test {

// Runs argv[0] with the arguments and waits; returns its exit status (-1 when it could not start).
// The tool's standard error is captured into *errors when given. It inherits only 0, 1 and 2.
int run_tool(const std::vector<std::string>& argv, std::string* errors = nullptr);

// A fresh folder under the system's temporary folder, removed by the destructor.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "vl-test");
    // One under `parent` instead (a folder on another file system, for example).
    TempDir(const std::filesystem::path& parent, const std::string& prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace vl::test
