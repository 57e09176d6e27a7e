#include "app/keys.hpp"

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
        if (v != keys->end() && v->is_string()) b[i] = v->get<std::string>();
    }
    return b;
}

nlohmann::json bindings_json(const Bindings& keys) {
    nlohmann::json o = nlohmann::json::object();
    for (size_t i = 0; i < key_table.size(); ++i) o[std::string(key_table[i].ds_key)] = keys[i];
    return o;
}

}  // namespace vl::game
