// The build's shader step (cmake/shaders.cmake of this source tree), run by the real CMake and Ninja over a tiny
// project that embeds one shader the way the engine does.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/process.hpp"

namespace vl::test {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

bool has_line(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

// A player's clone often sits in a folder such as "my games": a build there must be up to date after one build,
// and must still rebuild a shader that changed.
TEST(ShaderBuild, AFolderWithASpaceInItsPathIsUpToDateAfterOneBuild) {
    TempDir dir("vl shaders");
    const fs::path source = fs::path(dir.path()) / "the project";
    const fs::path build = fs::path(dir.path()) / "the build";
    fs::create_directories(source);
    write_text(source / "CMakeLists.txt",
               "cmake_minimum_required(VERSION 3.25)\n"
               "project(probe LANGUAGES C)\n"
               "include(\"${VL_TREE}/cmake/shaders.cmake\")\n"
               "add_library(probe STATIC probe.c)\n"
               "vl_embed_shaders(probe SOURCES \"${CMAKE_CURRENT_SOURCE_DIR}/tiny.comp\")\n");
    write_text(source / "probe.c",
               "#include <stdint.h>\n"
               "const uint32_t probe_words[] = {\n"
               "#include \"tiny.comp.inc\"\n"
               "};\n");
    const fs::path shader = source / "tiny.comp";
    write_text(shader, "#version 450\nlayout(local_size_x = 1) in;\nvoid main() {}\n");

    std::string output;
    ASSERT_EQ(run_tool({VL_CMAKE, "-S", source.string(), "-B", build.string(), "-G", "Ninja",
                        "-DVL_TREE=" + std::string(VL_SOURCE_DIR)},
                       &output),
              0)
        << output;
    ASSERT_EQ(run_tool({VL_CMAKE, "--build", build.string()}, &output), 0) << output;
    ASSERT_TRUE(has_line(output, "Compiling shader tiny.comp")) << output;

    // Ninja's explanations say what it would have found out of date.
    ASSERT_EQ(run_tool({VL_CMAKE, "--build", build.string(), "--", "-d", "explain"}, &output), 0) << output;
    EXPECT_TRUE(has_line(output, "ninja: no work to do.")) << output;

    // A changed shader is still compiled again. Its time is set past the output's, which a fast file system
    // could otherwise give the same stamp.
    write_text(shader, "#version 450\nlayout(local_size_x = 2) in;\nvoid main() {}\n");
    const fs::path embedded = build / "probe_shaders" / "tiny.comp.inc";
    fs::last_write_time(shader, fs::last_write_time(embedded) + std::chrono::seconds(1));
    ASSERT_EQ(run_tool({VL_CMAKE, "--build", build.string()}, &output), 0) << output;
    EXPECT_TRUE(has_line(output, "Compiling shader tiny.comp")) << output;
}

}  // namespace
}  // namespace vl::test
