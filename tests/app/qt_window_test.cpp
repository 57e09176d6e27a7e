// Which OpenGL renderers the window treats as running on the CPU.

#include <gtest/gtest.h>

#include "app/qt_window.hpp"

namespace vl::game {
namespace {

TEST(SoftwareRenderer, MesaCpuRenderersOnlyWhateverTheCase) {
    const struct {
        const char* renderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa DRI swrast", true},
        {"LLVMPIPE", true},
        // Hardware drivers that also name LLVM (their shader compiler) or Mesa.
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce GTX 1080/PCIe/SSE2", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(software_renderer(c.renderer), c.software) << c.renderer;
}

}  // namespace
}  // namespace vl::game
