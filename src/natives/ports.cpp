/*
 * Finds a native by scanning the groups' tables in turn and comparing names exactly; if two ports
 * shared a name, the earlier one would be served.
 */
#include "natives/ports.hpp"

#include <array>

namespace vl::natives {

ext::NativeFn find(std::string_view name) {
    const std::array<std::span<const Port>, 13> groups = {
        memory_ports, oam_ports,   matrix_ports, overlay_ports,    text_ports,  speaker_ports, voice_ports,
        clock_ports,  flags_ports, screen_ports, main_state_ports, hooks_ports, maps_ports,
    };
    for (const auto& group : groups)
        for (const Port& p : group)
            if (p.name == name) return p.fn;
    return nullptr;
}

}  // namespace vl::natives
