#pragma once
// The twelve DS keys in key-bit order with their default keyboard keys, and the bindings as the settings
// file holds them.

#include <array>
#include <cstdint>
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

// The label of a key name in the Controls menu: "Space", arrows for the arrow keys, a one-character name in
// upper case (the full mapping: "ß" gives "SS"), any other name unchanged.
std::string key_label(std::string_view name);

// Binds the key name to DS key i; any other DS key that had it is left without a key.
void bind_key(Bindings& keys, size_t i, const std::string& name);

// The DS key bit of the first binding equal to the name; 0 when none is.
uint16_t key_bit(const Bindings& keys, std::string_view name);

// The Controls item text of DS key i: its name and the label of its key, "(none)" without one.
std::string bind_item_text(const Bindings& keys, size_t i);

}  // namespace vl::game
