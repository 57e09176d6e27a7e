#pragma once
// The twelve DS keys in key-bit order with their default keyboard keys, and the bindings as the settings
// file holds them.

#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vl::game {

struct KeyRow {
    std::string_view ds_key;       // the DS key's name, also its member in the settings' "keys" object
    std::string_view default_key;  // the key name bound at first
};

// Row i is the DS key of bit i of the key word.
constexpr std::array<KeyRow, 12> key_table = {{
    {"A", "x"},
    {"B", "z"},
    {"Select", "Backspace"},
    {"Start", "Enter"},
    {"Right", "ArrowRight"},
    {"Left", "ArrowLeft"},
    {"Up", "ArrowUp"},
    {"Down", "ArrowDown"},
    {"R", "w"},
    {"L", "q"},
    {"X", "s"},
    {"Y", "a"},
}};

using Bindings = std::array<std::string, 12>;

Bindings default_bindings();

// Row by row: the string under the row's DS key in the map's "keys" object (any text, the empty one
// included), else the row's default key.
Bindings read_bindings(const nlohmann::json& map);

// The "keys" object: the DS key names with their bindings.
nlohmann::json bindings_json(const Bindings& keys);

}  // namespace vl::game
