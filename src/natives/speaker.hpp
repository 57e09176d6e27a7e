#pragma once
// Speaker name natives: the translated script names its speakers in English; the translation's text file
// maps each English name to the game's own names, so the game's name lookup finds its character.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "machine/arg.hpp"

namespace vl {
class Machine;
class Subsystems;
}  // namespace vl

namespace vl::natives {

// Speaker name (bytes) -> its alternatives: names byte for byte, or "sha1:" and a prefix of the digest.
using SpeakerMap = std::map<std::string, std::vector<std::string>>;

// The "speakers" of the translation's text file (`text`, see read_patch_text); empty when it gives nothing.
SpeakerMap patch_speakers(const std::filesystem::path& root, const std::optional<nlohmann::json>& text);

// Whether the alternative names this name.
bool name_matches(std::string_view name, std::string_view alternative);

uint32_t char_lookup_id_by_name(Machine& m, Subsystems& hook, std::span<ext::Arg> args);

}  // namespace vl::natives
