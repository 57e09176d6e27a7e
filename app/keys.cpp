/*
 * Keeps the keyboard bindings as one key name per DS key and translates them to settings, menu
 * labels and key bits. The row number ties these together: it selects the binding, the DS key's
 * name and the bit, so the table and the bindings must keep the same order.
 */
#include "app/keys.hpp"

#include <QList>
#include <QString>
#include <fmt/format.h>

#include "common/error.hpp"

namespace vl::game {

Bindings default_bindings() {
    Bindings b;
    for (size_t i = 0; i < key_table.size(); ++i) b[i] = std::string(key_table[i].default_key);
    return b;
}

Bindings read_bindings(const nlohmann::json& map) {
    Bindings b = default_bindings();
    if (!map.is_object()) return b;
    const auto keys = map.find("keys");
    if (keys == map.end() || !keys->is_object()) return b;
    for (size_t i = 0; i < key_table.size(); ++i) {
        const auto v = keys->find(std::string(key_table[i].ds_key));
        // A value that is not a string leaves the default in place, while an empty string is taken
        // over and means no key.
        if (v != keys->end() && v->is_string()) b[i] = v->get<std::string>();
    }
    return b;
}

nlohmann::json bindings_json(const Bindings& keys) {
    nlohmann::json o = nlohmann::json::object();
    for (size_t i = 0; i < key_table.size(); ++i) o[std::string(key_table[i].ds_key)] = keys[i];
    return o;
}

std::string key_label(std::string_view name) {
    if (name == " " || name == "Space") return "Space";
    if (name == "ArrowUp") return "\u2191";
    if (name == "ArrowLeft") return "\u2190";
    if (name == "ArrowDown") return "\u2193";
    if (name == "ArrowRight") return "\u2192";
    const QString q = QString::fromUtf8(name.data(), qsizetype(name.size()));
    const auto code_points = q.toUcs4();
    // Code points are counted, not UTF-8 bytes, so "é" is one character although it takes two
    // bytes.
    if (code_points.size() == 1) return q.toUpper().toStdString();
    return std::string(name);
}

void bind_key(Bindings& keys, size_t i, const std::string& name) {
    if (i >= keys.size()) broken_invariant(fmt::format("no DS key {} to bind", i));
    // Clearing comes before the assignment, or row i would lose its new name as well.
    for (auto& k : keys)
        if (k == name) k.clear();
    keys[i] = name;
}

uint16_t key_bit(const Bindings& keys, std::string_view name) {
    if (name.empty()) return 0;  // an empty binding is no key
    // "Enter" in row 3 gives 1 << 3, which is 8.
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == name) return uint16_t(1u << i);
    return 0;
}

std::string bind_item_text(const Bindings& keys, size_t i) {
    const std::string label = keys[i].empty() ? std::string("(none)") : key_label(keys[i]);
    return fmt::format("{}: {}", key_table[i].ds_key, label);
}

}  // namespace vl::game
