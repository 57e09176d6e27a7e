#pragma once
// The ARM9 program image: the static image (BLZ-decompressed), its autoload blocks (the tightly coupled
// memories), the overlays, the memory map that places them in guest memory, and the voice table pack.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "import/extract_error.hpp"
#include "import/write_budget.hpp"

namespace vl::extract {

constexpr uint32_t module_params_magic = 0xDEC00621;
constexpr uint32_t static_base = 0x02000000;

struct Autoload {
    std::optional<std::string> name;  // "itcm", "dtcm" or none
    std::vector<uint8_t> bytes;
    uint32_t address = 0;
    uint32_t bss = 0;
};

// The static image, decompressed when the module parameters say it is compressed.
Result<std::vector<uint8_t>> arm9_static(std::span<const uint8_t> image);

// The autoload blocks in list order; an image without module parameters has none.
Result<std::vector<Autoload>> arm9_autoloads(std::span<const uint8_t> image, std::span<const uint8_t> static_image);

// Backward LZ decode of the stream ending at `end`: the result is end + growth bytes long.
Result<std::vector<uint8_t>> blz_decode(std::span<const uint8_t> data, uint64_t end);

// Writes static.bin, itcm.bin/dtcm.bin, the ovNN.bin overlays, memory_map.json and g7221.pack.
Result<void> write_engine(std::span<const uint8_t> image, const std::filesystem::path& engine_dir);
// The same, every image written taken from the extraction's budget.
Result<void> write_engine(std::span<const uint8_t> image, const std::filesystem::path& engine_dir,
                          WriteBudget& budget);

}  // namespace vl::extract
