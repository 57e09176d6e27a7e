/*
 * Connects the flows to a live machine: calls out go through ext::call with the hook, memory
 * traffic goes straight to the machine's RAM, and unported work becomes a note. An absent result
 * becomes 0, an absent decision false, and an absent store value writes nothing.
 */
#include "game/game_cx.hpp"

#include <fmt/format.h>

#include "machine/ext.hpp"
#include "machine/machine.hpp"
#include "machine/subsystems.hpp"

namespace vl {

uint32_t GameCx::external(uint32_t addr, std::span<ext::Arg> args) { return ext::call(m_, hook_, addr, args); }

void GameCx::enter(uint32_t, std::string_view, std::span<const ext::Arg>) {}

uint32_t GameCx::leave(uint32_t, std::optional<uint32_t> result, std::span<const ext::Arg>) {
    return result.value_or(0);
}

uint32_t GameCx::load(uint32_t addr, uint32_t size) { return m_.ram.read(addr, size); }

void GameCx::store(uint32_t addr, std::optional<uint32_t> value, uint32_t size) {
    if (value) m_.ram.write(addr, *value, size);
}

bool GameCx::pick(std::optional<bool> decision, std::span<const Alternative>) { return decision.value_or(false); }

void GameCx::not_ported(std::string_view text) { m_.notes.emplace_back(text); }

}  // namespace vl
