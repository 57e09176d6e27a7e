/*
 * Builds the console around a cartridge image, takes its debug modes from environment variables,
 * and runs the start-up code as far as a temporary trap.
 */
#include "machine/machine.hpp"

#include <cstdlib>

#include "common/hex.hpp"
#include "machine/ext.hpp"
#include "machine/interp.hpp"
#include "machine/trace.hpp"

namespace vl {

Machine::Machine(Rom image, const ext::Registry& registry) : rom(std::move(image)), ram(rom), dispatch(registry) {
    ram.virtual_rom = VirtualRom::open(rom.root);
    if (const char* check = std::getenv("VL_CHECK_NATIVE")) check_native = hex::parse_address(check);
    if (std::getenv("VL_SHADOW")) shadow_tallies.emplace();
    if (const char* pclog = std::getenv("VL_PCLOG")) trace_config = trace::parse_pclog(pclog);
    interp::install_traps(*this);
}

void Machine::run_crt0(Subsystems& hook, uint32_t entry) {
    stop_at = machine::crt0_stop;
    ram.set_trap(machine::crt0_stop);
    interp::interpret(*this, hook, entry, {});
    stop_at.reset();
    const auto kind = dispatch.entry(machine::crt0_stop).kind;
    // The trap goes only if nothing is served at this address; otherwise later calls would miss
    // their native.
    if (kind != ext::Entry::Kind::Native && kind != ext::Entry::Kind::Subsystem) ram.unset_trap(machine::crt0_stop);
    ram.crt0_entry.reset();
}

}  // namespace vl
