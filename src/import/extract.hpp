#pragma once
// Identification of the cartridge dump and its one-pass extraction into the content folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "import/extract_error.hpp"
#include "import/hex_sha1.hpp"

namespace vl::extract {

// Version written into manifest.json; folders from older extractors are written again.
constexpr uint32_t extractor_version = 6;

struct Identification {
    std::string title;
    std::string game_code;
    std::string sha1;
    uint64_t size = 0;

    bool operator==(const Identification&) const = default;
};

// Called between steps on the caller's thread: (stage text, done, total). May be empty.
using Progress = std::function<void(std::string_view stage, uint64_t done, uint64_t total)>;

// Checks that the image is the supported release and describes it, or NotThisGame.
Result<Identification> identify(std::span<const uint8_t> image);

// Writes the content folder through "<dest>.partial"; `dest` is replaced only when everything is written.
Result<void> extract(std::span<const uint8_t> image, const std::filesystem::path& dest, const Progress& progress);

// (extractor version, the image's SHA-1 text) from the folder's manifest, or nothing.
std::optional<std::pair<uint32_t, std::string>> installed(const std::filesystem::path& content);

// True when the files the engine needs at start-up are all there as regular files.
bool usable(const std::filesystem::path& content);

}  // namespace vl::extract
