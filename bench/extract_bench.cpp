/*
 * Times the extraction of a whole synthetic cartridge image to a temporary folder. The image is
 * assembled in memory once, outside the timed loop, and the speed is reported over its full size.
 */
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "import/extract.hpp"
#include "support/game_archive.hpp"
#include "support/nds_image.hpp"
#include "support/process.hpp"

namespace {

// A cartridge of about 64 MiB: the static image, 1740 plain files in nested folders, and 64 archives
// whose members are partly LZ-compressed and partly scripts.
std::vector<uint8_t> image_64mib() {
    vl::test::NdsPlan plan;
    plan.arm9 = vl::test::build_static(vl::test::sized(0x116400)).stored;
    plan.overlays = {{0, 0x02200000, 0, 0, 0, vl::test::filler(0x8000, 1), false}};
    for (int i = 0; i < 1740; ++i) {
        // 10 and 7 share no factor, so the files spread over 70 folders. They make up 1740 x 32
        // KiB, about 54 MiB, of the image.
        plan.files.push_back({fmt::format("d{}/e{}/f{}.bin", i % 10, i % 7, i), vl::test::filler(32 * 1024, i)});
    }
    const auto packed = vl::test::repeating(16 * 1024, 3);
    const auto body = vl::test::filler(16 * 1024, 9);
    for (int a = 0; a < 64; ++a) {
        std::vector<vl::test::ArcMember> members;
        for (int m = 0; m < 12; ++m) {
            // Each archive gets four members of each sort: 0, 3, 6 and 9 are compressed, 1, 4, 7
            // and 10 are scripts without a name, and the rest are stored plain.
            if (m % 3 == 0) members.push_back(vl::test::lz_member(fmt::format("m{}.bin", m), packed));
            else if (m % 3 == 1) members.push_back({"", vl::test::scrambled_script("SBIN", {1, 2, 3}, 4, body), 0});
            else members.push_back({fmt::format("g{}.NCGR", m), body, 0});
        }
        plan.files.push_back({fmt::format("arc/a{}.bin", a), vl::test::build_archive(members, 16)});
    }
    return vl::test::build_nds(plan);
}

void BM_extract_synthetic_64MiB(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the
    // iteration count.
    static const std::vector<uint8_t> image = image_64mib();
    vl::test::TempDir tmp("vl-bench");
    const std::filesystem::path dest = std::filesystem::path(tmp.path()) / "content";
    for (auto _ : state) {
        auto r = vl::extract::extract(image, dest, [](std::string_view, uint64_t, uint64_t) {});
        if (!r) state.SkipWithError(r.error().message.c_str());
    }
    // Items are image bytes here, so the item rate reads as bytes per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(image.size()));
    state.counters["image_MiB"] = double(image.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_extract_synthetic_64MiB)->Name("extract/synthetic_64MiB")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
