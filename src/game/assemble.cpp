#include "game/assemble.hpp"

#include <utility>

#include "flow/addr.hpp"
#include "natives/patch_text.hpp"
#include "natives/ports.hpp"
#include "natives/speaker.hpp"
#include "natives/text.hpp"

namespace vl::assemble {

ext::Registry registry() { return {&natives::find, &flow::addr::name, flow::addr::addresses()}; }

Machine machine(Rom rom) {
    // The translation's text file is read once, for the ink table and the speaker names.
    const auto text = natives::read_patch_text(rom.root);
    auto ink = natives::proportional_text_ink(rom.root, text);
    auto speakers = natives::patch_speakers(rom.root, text);
    Machine m(std::move(rom), registry());
    m.ink = std::move(ink);
    m.speakers = std::move(speakers);
    return m;
}

}  // namespace vl::assemble
