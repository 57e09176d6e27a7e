#pragma once
// The one dispatch point for calls to game addresses: a system-library service, a native port, the host
// hook or the interpreter serves each call, decided by the address alone. The game's native ports and its
// routine names come from above, through the registry handed to each machine when it is built.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "machine/arg.hpp"

namespace vl {
class Machine;
class Subsystems;
}  // namespace vl

namespace vl::ext {

// Every native port and service: the machine, the host hook and the arguments in, r0 out.
using NativeFn = uint32_t (*)(Machine&, Subsystems&, std::span<Arg>);

// What the dispatch table says of one address.
struct Entry {
    enum class Kind : uint8_t { Native, Subsystem, Named, Unnamed };
    Kind kind = Kind::Unnamed;
    // Native: the port; null while it is not built, and then the game's own code serves the call.
    NativeFn native = nullptr;
    std::string_view group;  // Subsystem: the group label
    std::string_view name;   // the routine name ("?" for a Named entry the name table does not know)
    uint8_t flag = 0;
};

// What the game hands the dispatch point: its native ports, found by the names the dispatch table gives them,
// and its routine names. An empty registry makes a bare console: every native arm then runs the game's code.
struct Registry {
    // The port of a name, or null while none serves it.
    NativeFn (*port)(std::string_view name) = nullptr;
    // The routine that starts exactly at an address, or nothing; `named` lists every address it knows.
    std::optional<std::string_view> (*name)(uint32_t address) = nullptr;
    std::span<const uint32_t> named;
};

// The dispatch table of one machine, its rows resolved against the registry once.
class Dispatch {
public:
    explicit Dispatch(const Registry& registry);

    // The entry of an address: the system-library table first, then the dispatch table, then the routine
    // names.
    Entry entry(uint32_t address) const;

    // The port of row i of the overlay natives; null while none serves it.
    NativeFn overlay_port(size_t i) const { return overlay_ports_[i]; }

    // The addresses the interpreter traps, ascending: every natively served or hook-offered routine that lies
    // in the static image, and the system-library routines.
    std::span<const uint32_t> trapped_addresses() const { return trapped_; }

private:
    struct Arm {
        uint32_t address;
        Entry entry;
    };
    struct Name {
        uint32_t address;
        std::string_view name;
    };

    const Entry* find_arm(uint32_t address) const;

    std::vector<Arm> arms_;    // sorted by address
    std::vector<Name> names_;  // sorted by address
    std::vector<NativeFn> overlay_ports_;
    std::vector<uint32_t> trapped_;
};

// Calls the game address with the arguments and returns r0. Buffer arguments are filled by the call.
uint32_t call(Machine& m, Subsystems& hook, uint32_t address, std::span<Arg> args);

}  // namespace vl::ext
