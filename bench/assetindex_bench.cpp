// Building the asset index over a synthetic "assets" tree of 2,000 files: texture archives, screen and
// character files and other data, in 40 folders.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>

#include "common/files.hpp"
#include "present/assetindex.hpp"
#include "support/nns2d_files.hpp"
#include "support/nns3d_files.hpp"
#include "support/process.hpp"

namespace {
namespace fs = std::filesystem;

// Kind and folder both follow from the file number, and 4 divides 40, so a folder holds 50 files
// of a single kind: f01 gets numbers 1, 41, 81 and so on, all with remainder 1.
void build_tree(const fs::path& assets) {
    vl::test::Tex0Spec spec;
    spec.textures = {{"t0", 3u << 26}, {"t1", (7u << 26) | 4}};
    spec.palettes = {{"p0", 0}, {"p1", 4}};
    spec.colors.assign(64, 0);
    vl::test::ScrnSpec screen;
    vl::test::CharSpec chars;
    for (int i = 0; i < 2000; ++i) {
        const fs::path folder = assets / fmt::format("f{:02}", i % 40);
        fs::create_directories(folder);
        std::vector<uint8_t> bytes;
        switch (i % 4) {
            case 0:
                // The fill byte wraps at 256, so contents repeat within a kind: files 0 and 256
                // are alike. The shared spec carries nothing over, since assign replaces the whole
                // vector.
                spec.texels.assign(160, uint8_t(i));
                bytes = vl::test::btx0_file(spec).bytes;
                break;
            case 1:
                chars.pixels.assign(256, uint8_t(i));
                bytes = vl::test::ncgr_file(chars);
                break;
            case 2:
                screen.entries.assign(2048, uint8_t(i));
                bytes = vl::test::nscr_file(screen);
                break;
            default: bytes.assign(4096, uint8_t(i)); break;
        }
        // The order must match the switch above, as the same remainder picks both the contents and
        // the extension.
        const char* ext[] = {"btx0", "ncgr", "nscr", "bin"};
        (void)vl::files::write(folder / fmt::format("{:04}.{}", i, ext[i % 4]), bytes);
    }
}

void assetindex_synthetic_2000(benchmark::State& state) {
    vl::test::TempDir dir;
    const fs::path content = fs::path(dir.path()) / "content";
    build_tree(content / "assets");
    // The tree is written before the loop, so only building the two indexes is timed.
    for (auto _ : state) {
        auto t = vl::assetindex::textures(content);
        auto p = vl::assetindex::planes(content);
        benchmark::DoNotOptimize(t);
        benchmark::DoNotOptimize(p);
    }
    // An item is one file of the tree, counted once although two indexes are built. The 2000 must
    // follow the loop bound in build_tree.
    state.SetItemsProcessed(int64_t(state.iterations()) * 2000);
}
BENCHMARK(assetindex_synthetic_2000)->Name("assetindex/synthetic_2000")->Unit(benchmark::kMillisecond);

}  // namespace
