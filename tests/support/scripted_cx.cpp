/*
 * Stands in for the machine beneath a flow: calls, loads and stores end in maps held here, and the
 * log receives a line for each event except loads. Calls to the stack routines act on the depth
 * and states directly; for other addresses the buffers are filled first, then a function or a list
 * of results supplies the return value. The text helpers build the log lines, so tests that
 * compare logs depend on their exact form.
 */
#include "support/scripted_cx.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "flow/addr.hpp"
#include "flow/flow.hpp"
#include "game/assemble.hpp"
#include "machine/ext.hpp"

namespace vl::test {
namespace {

constexpr uint32_t inc_depth = 0x0203DBA4, dec_depth = 0x0203DBBC, get_state = 0x0203DBD4, set_state = 0x0203DBF0,
                   advance = 0x0203DC58;

std::string word_text(uint32_t w) {
    if (w == 0xFFFFFFFF) return "-1";
    if (w < 0x10000) return fmt::format("{}", w);
    return fmt::format("{:#x}", w);
}

}  // namespace

std::string describe(uint32_t addr) {
    if (const auto n = flow::addr::name(addr)) return std::string(*n);
    // Built on the first call that gets this far and kept for later ones.
    static const ext::Dispatch dispatch(assemble::registry());
    const ext::Entry e = dispatch.entry(addr);
    // Labels such as "ov02 scene poll" name a group of routines, not one.
    const bool named = e.kind == ext::Entry::Kind::Native || e.kind == ext::Entry::Kind::Subsystem;
    // An entry called "?" has no usable name, so it falls through to the hex address as well.
    if (named && e.name != "?" && e.name.find(' ') == std::string_view::npos) return std::string(e.name);
    return fmt::format("{:#x}", addr);
}

std::string describe(const ext::Arg& arg) {
    switch (arg.kind) {
        case ext::Arg::Kind::Word: return word_text(arg.word);
        case ext::Arg::Kind::Zero: return "zero";
        case ext::Arg::Kind::Buffer: {
            std::string s = "[";
            for (size_t i = 0; i < arg.slots.size(); ++i) {
                if (i) s += ' ';
                s += arg.slots[i] ? word_text(*arg.slots[i]) : "-";
            }
            return s + "]";
        }
    }
    return "?";
}

std::string call_line(uint32_t addr, std::span<const ext::Arg> args) {
    std::string s = describe(addr) + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) s += ", ";
        s += describe(args[i]);
    }
    return s + ")";
}

// Memory is kept byte by byte, so accesses of different sizes may overlap: after storing 0x1234 as
// a halfword at 0x100, a byte load at 0x101 gives 0x12.
void ScriptedCx::poke(uint32_t addr, uint32_t value, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i) bytes_[addr + i] = uint8_t(value >> (8 * i));
}

uint32_t ScriptedCx::peek(uint32_t addr, uint32_t size) const {
    uint32_t v = 0;
    for (uint32_t i = 0; i < size; ++i)
        if (const auto it = bytes_.find(addr + i); it != bytes_.end()) v |= uint32_t(it->second) << (8 * i);
    return v;
}

uint32_t ScriptedCx::external(uint32_t addr, std::span<ext::Arg> args) {
    // Logged before any buffer is filled, so the line shows the arguments as the caller passed
    // them.
    log.push_back(call_line(addr, args));
    const uint32_t arg0 = args.empty() ? 0 : args[0].value();
    // The stack routines return here, so a script, function or fill set for one of their addresses
    // has no effect.
    switch (addr) {
        case inc_depth: ++depth; return 0;
        case dec_depth: --depth; return 0;
        case get_state: return state_at(depth);
        case set_state: states[depth] = arg0; return 0;
        // A depth without a state counts as 0, so advancing it gives 1.
        case advance: states[depth] = state_at(depth) + 1; return 0;
        default: break;
    }
    if (const auto it = fills_.find(addr); it != fills_.end()) {
        // Counts buffer arguments only: with (word, buffer, buffer) the first list goes to the
        // second argument. Buffers beyond the lists keep their slots.
        size_t b = 0;
        for (ext::Arg& a : args) {
            if (a.kind != ext::Arg::Kind::Buffer) continue;
            if (b < it->second.size()) a.slots = it->second[b];
            ++b;
        }
    }
    // Runs after the fill, so the function sees the new slots.
    if (const auto fn = fns_.find(addr); fn != fns_.end()) return fn->second(args);
    const auto it = scripts_.find(addr);
    if (it == scripts_.end() || it->second.results.empty()) return 0;
    Script& s = it->second;
    // With results {5, 7} successive calls give 5, 7, 7; next goes on counting, and the min holds
    // the index at the last one.
    const uint32_t v = s.results[std::min(s.next, s.results.size() - 1)];
    ++s.next;
    return v;
}

void ScriptedCx::enter(uint32_t addr, std::string_view name, std::span<const ext::Arg> args) {
    const std::string line = call_line(addr, args);
    // Keeps the argument list from the bracket on and puts the port's given name in place of the
    // described one.
    log.push_back("> " + std::string(name) + line.substr(line.find('(')));
}

uint32_t ScriptedCx::leave(uint32_t addr, std::optional<uint32_t> result, std::span<const ext::Arg>) {
    const auto port = flow::port::name(addr);
    const std::string line = port ? std::string(*port) : describe(addr);
    log.push_back(result ? fmt::format("< {} = {}", line, word_text(*result)) : "< " + line);
    // A missing result is logged without a value, yet the caller receives 0.
    return result.value_or(0);
}

void ScriptedCx::store(uint32_t addr, std::optional<uint32_t> value, uint32_t size) {
    const char* op = size == 4 ? "store" : size == 2 ? "store16" : "store8";
    // An absent value leaves the memory as it was, so later loads still see the old bytes.
    if (!value) {
        log.push_back(fmt::format("{} {:#x} absent", op, addr));
        return;
    }
    log.push_back(fmt::format("{} {:#x} = {}", op, addr, word_text(*value)));
    poke(addr, *value, size);
}

bool ScriptedCx::pick(std::optional<bool> decision, std::span<const Alternative>) {
    log.push_back(decision ? (*decision ? "pick true" : "pick false") : "pick none");
    // No decision counts as false; only the log tells the two apart.
    return decision.value_or(false);
}

void ScriptedCx::not_ported(std::string_view text) {
    log.push_back("not_ported " + std::string(text));
    notes.emplace_back(text);
}

}  // namespace vl::test
