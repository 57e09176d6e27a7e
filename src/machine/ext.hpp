#pragma once
// The one dispatch point for calls to game addresses: a system-library service, a native port, the host
// hook or the interpreter serves each call, decided by the address alone.

#include <cstdint>
#include <span>
#include <string_view>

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

// The entry of an address: the system-library table first, then the dispatch table, then the routine name
// table.
Entry entry(uint32_t address);

// Calls the game address with the arguments and returns r0. Buffer arguments are filled by the call.
uint32_t call(Machine& m, Subsystems& hook, uint32_t address, std::span<Arg> args);

// The addresses the interpreter traps, ascending: every natively served or hook-offered routine that lies
// in the static image, and the system-library routines.
std::span<const uint32_t> trapped_addresses();

}  // namespace vl::ext
