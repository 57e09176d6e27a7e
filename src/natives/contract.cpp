/*
 * Carries words between native ports and the game: results go out through an argument, and calls
 * go in with plain words wrapped as arguments for ext::call.
 */
#include "natives/contract.hpp"

#include <vector>

#include "machine/ext.hpp"
#include "machine/machine.hpp"

namespace vl::natives {

void put_out(Machine& m, std::span<ext::Arg> args, size_t i, std::span<const uint32_t> words) {
    if (i >= args.size()) return;
    ext::Arg& out = args[i];
    if (out.kind == ext::Arg::Kind::Buffer) {
        // The shorter of the two lengths ends the copy, so surplus slots keep their old contents.
        for (size_t k = 0; k < out.slots.size() && k < words.size(); ++k) out.slots[k] = words[k];
    } else if (out.kind == ext::Arg::Kind::Word && out.word != 0) {
        for (size_t k = 0; k < words.size(); ++k) m.ram.write(out.word + 4 * uint32_t(k), words[k], 4);
    }
}

uint32_t call_game(Machine& m, Subsystems& hook, uint32_t addr, std::span<const uint32_t> words) {
    std::vector<ext::Arg> args;
    args.reserve(words.size());
    for (uint32_t w : words) args.push_back(ext::Arg::of(w));
    return ext::call(m, hook, addr, args);
}

uint32_t call_game(Machine& m, Subsystems& hook, uint32_t addr, std::initializer_list<uint32_t> words) {
    // The list's backing array outlives this call, so the span stays valid throughout.
    return call_game(m, hook, addr, std::span<const uint32_t>(words.begin(), words.size()));
}

}  // namespace vl::natives
