#pragma once
// Builder of synthetic cartridge images: header, ARM9 static image with module parameters and autoload
// blocks (plain or BLZ-compressed), overlays, and a file system with nested folders.

#include <cstdint>
#include <string>
#include <vector>

namespace vl::test {

struct NdsFile {
    std::string path;  // raw name bytes (Latin-1), folders separated by '/'
    std::vector<uint8_t> bytes;
};

struct NdsOverlay {
    uint32_t id = 0;
    uint32_t base = 0;
    uint32_t bss = 0;
    uint32_t sinit_start = 0;
    uint32_t sinit_end = 0;
    std::vector<uint8_t> image;  // as it lies in memory
    bool compressed = false;     // stored BLZ-compressed with flag bit 24
};

struct NdsPlan {
    std::string title = "VELMORA";
    std::string game_code = "KTZJ";
    uint32_t arm9_load = 0x02000000;
    std::vector<uint8_t> arm9;  // the program as the cartridge stores it
    std::vector<NdsOverlay> overlays;
    std::vector<NdsFile> files;
};

// Where the builder put the tables (image offsets).
struct NdsLayout {
    uint32_t arm9 = 0, ovt = 0, fnt = 0, fnt_size = 0, fat = 0, fat_size = 0, used = 0;
};

std::vector<uint8_t> build_nds(const NdsPlan& plan, NdsLayout* layout = nullptr);

struct StaticBlock {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
    uint32_t bss = 0;
};

struct StaticPlan {
    size_t size = 0x116400;        // the decompressed length (the voice tables need 0x116400)
    bool params = true;            // module parameters at params_at
    std::vector<StaticBlock> autoloads;
    size_t compressed_tail = 0;    // > 0: BLZ-compress this many bytes at the end (a repeating pattern)
};

struct BuiltStatic {
    std::vector<uint8_t> plain;   // as in memory
    std::vector<uint8_t> stored;  // as on the cartridge
};

constexpr uint32_t params_at = 0x800;       // offset of the module parameters' magic
constexpr uint32_t autoload_data_at = 0x1000;

BuiltStatic build_static(const StaticPlan& plan, uint32_t load = 0x02000000);

// A static image plan of `size` bytes with module parameters, optionally with a compressed tail.
StaticPlan sized(size_t size, size_t compressed_tail = 0);

// Position-dependent filler without the module parameters' magic in it.
std::vector<uint8_t> filler(size_t size, uint32_t seed = 0);
// A filler that repeats every 64 bytes, so that BLZ/LZ compress it well.
std::vector<uint8_t> repeating(size_t size, uint32_t seed = 0);

// A representative image: nested folders, a Latin-1 name, an archive with named, compressed and nested
// members, scripts, plain and compressed overlays, itcm and dtcm blocks, compressed static tail.
NdsPlan sample_nds_plan();

}  // namespace vl::test
