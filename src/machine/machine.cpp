#include "machine/machine.hpp"

#include <cstdlib>

#include "common/hex.hpp"
#include "machine/ext.hpp"
#include "machine/interp.hpp"
#include "machine/trace.hpp"
#include "natives/patch_text.hpp"
#include "natives/speaker.hpp"
#include "natives/text.hpp"

namespace vl {

Machine::Machine(Rom image) : rom(std::move(image)), ram(rom) {
    // The translation's text file is read once, for the ink table and the speaker names.
    const auto text = natives::read_patch_text(rom.root);
    ink = natives::proportional_text_ink(rom.root, text);
    speakers = natives::patch_speakers(rom.root, text);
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
    const auto kind = ext::entry(machine::crt0_stop).kind;
    if (kind != ext::Entry::Kind::Native && kind != ext::Entry::Kind::Subsystem) ram.unset_trap(machine::crt0_stop);
    ram.crt0_entry.reset();
}

}  // namespace vl
