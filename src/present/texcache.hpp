#pragma once
// Content keys of textures, the whole-texture decode, and the file side of mods and dumps: the candidate
// paths of a picture, writing a dump once, and finding and reading a replacement image.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostic.hpp"
#include "common/error.hpp"
#include "present/image.hpp"

namespace vl {
class Ram;
}
namespace vl::raster3d {
struct TexelMemory;
}

namespace vl::texcache {

// The content key of a texture from its raw bytes: FNV-1a 64 over the size, format and colour-0 bits of
// the parameter word, then exactly the texel, index (4x4-compressed only) and palette bytes the format
// uses. Short inputs count as zero-filled, extra bytes are ignored.
uint64_t key_of(uint32_t param, std::span<const uint8_t> texels, std::span<const uint8_t> index,
                std::span<const uint8_t> palette);

// The key of the texture that `param` and `palette_base` name in the flat texture-image space (its length
// a power of two; texel reads wrap) and palette space (not wrapped); none for format 0.
std::optional<uint64_t> key(std::span<const uint8_t> texture_image, std::span<const uint8_t> palette_space,
                            uint32_t param, uint32_t palette_base);

// The whole texture, texel by texel, transparent texels as (0, 0, 0, 0).
Image decode(const raster3d::TexelMemory& mem, uint32_t param, uint32_t palette_base);
// The same from the VRAM banks of a memory map.
Image decode(const Ram& ram, uint32_t param, uint32_t palette_base);

// Where a picture of `kind` ("textures", "planes", "sprites") may live under `root`: the asset-name file
// first when a name is given and is a safe relative path, then the content-key file.
std::vector<std::filesystem::path> hires_paths(const std::filesystem::path& root, std::string_view kind,
                                               uint64_t key, const std::optional<std::string>& name);

// The folder pictures are dumped into, shared by every pass that dumps (planes, sprites, textures), each on a
// thread of its own. The folder and the pictures are made as files::create_new makes them: a link or folder
// that another user made in a shared folder on the way is not used, and that is told once on the error stream,
// naming it; the game goes on. Every other failure leaves no file and is not told.
class Dumps {
public:
    // A line for the player, newline included; by default on the standard error stream.
    using Tell = std::function<void(const std::string&)>;

    // Makes the folder (with the folders missing on the way).
    explicit Dumps(std::filesystem::path root, Tell tell = diagnostic::line);
    Dumps(const Dumps&) = delete;
    Dumps& operator=(const Dumps&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Writes the picture as PNG to the first candidate path under the folder unless something already stands
    // there.
    void dump(std::string_view kind, uint64_t key, const std::optional<std::string>& name, const Image& image) const;

private:
    void failed(const Error& e) const;

    std::filesystem::path root_;
    Tell tell_;
    mutable std::atomic<bool> told_{false};
};

struct ModImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// Whether a candidate path is an existing regular file.
bool has_mod(const std::filesystem::path& root, std::string_view kind, uint64_t key,
             const std::optional<std::string>& name);

// The first candidate that reads as a PNG; a damaged file falls through to the next candidate.
std::optional<ModImage> load_mod(const std::filesystem::path& root, std::string_view kind, uint64_t key,
                                 const std::optional<std::string>& name);

}  // namespace vl::texcache
