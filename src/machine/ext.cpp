/*
 * Resolves a game address to whatever serves it and makes the call. Building a Dispatch merges the
 * static rows with the registry's ports and names into sorted vectors, which entry() then
 * searches. call() tries the overlay rows first, then asks entry(), and falls back to the
 * interpreter where no port or hook answers. Each call interpreted here is tallied in the machine,
 * by name or, for unnamed arms, by address.
 */
#include "machine/ext.hpp"

#include <algorithm>
#include <vector>

#include "machine/check.hpp"
#include "machine/ext_table.hpp"
#include "machine/interp.hpp"
#include "machine/machine.hpp"

namespace vl::ext {
namespace {

// Highest address of the static image; arms above it lie in overlay memory and are never trapped.
constexpr uint32_t static_top = 0x020FBFFF;

// The system-library services; the table is in address order.
const table::ServiceRow* find_service(uint32_t address) {
    const auto& t = table::system_library;
    const auto it = std::lower_bound(t.begin(), t.end(), address,
                                     [](const table::ServiceRow& r, uint32_t x) { return r.address < x; });
    return it != t.end() && it->address == address ? &*it : nullptr;
}

bool overlay_loaded(const Machine& m, uint32_t id) {
    return std::any_of(m.loaded_overlays.begin(), m.loaded_overlays.end(),
                       [&](const auto& rec) { return rec[0] == id; });
}

uint32_t interpret_named(Machine& m, Subsystems& hook, uint32_t address, std::string_view name,
                         std::span<Arg> args) {
    ++m.calls_by_name[std::string(name)];
    return interp::interpret(m, hook, address, args);
}

}  // namespace

// The order of the steps matters: entry() does binary searches over arms_ and names_, so both must
// be filled and sorted before the trap candidates are classified.
Dispatch::Dispatch(const Registry& registry) {
    // Every port and name is looked up here, once: a call never reaches the registry.
    auto port = [&](std::string_view name) { return registry.port ? registry.port(name) : nullptr; };

    // The 219 arms of the dispatch table, sorted by address for a binary search.
    for (const auto& r : table::natives)
        arms_.push_back({r.address, Entry{Entry::Kind::Native, port(r.native), {}, r.name, r.flag}});
    for (const auto& r : table::subsystems)
        arms_.push_back({r.address, Entry{Entry::Kind::Subsystem, nullptr, r.group, r.name, r.flag}});
    for (const auto& r : table::named)
        arms_.push_back({r.address, Entry{Entry::Kind::Named, nullptr, {}, r.name, r.flag}});
    for (uint32_t a : table::unnamed) arms_.push_back({a, Entry{}});
    std::sort(arms_.begin(), arms_.end(), [](const Arm& a, const Arm& b) { return a.address < b.address; });

    // Kept in the order of the rows, null ports included, since call() uses the row number as the
    // index.
    for (const auto& r : table::overlay_natives) overlay_ports_.push_back(port(r.native));

    if (registry.name)
        for (uint32_t a : registry.named)
            if (const auto n = registry.name(a)) names_.push_back({a, *n});
    std::sort(names_.begin(), names_.end(), [](const Name& a, const Name& b) { return a.address < b.address; });

    std::vector<uint32_t> candidates(registry.named.begin(), registry.named.end());
    for (const Arm& a : arms_) candidates.push_back(a.address);
    candidates.insert(candidates.end(), table::candidates_without_arm.begin(), table::candidates_without_arm.end());
    for (const auto& r : table::system_library) candidates.push_back(r.address);
    for (uint32_t a : candidates) {
        const auto k = entry(a).kind;
        // The kind decides, not the port: a Native arm whose port is null is trapped too, and
        // call() then hands it to the interpreter. Registry names that match no service or arm
        // come back as Named and drop out here.
        if (a <= static_top && (k == Entry::Kind::Native || k == Entry::Kind::Subsystem)) trapped_.push_back(a);
    }
    std::sort(trapped_.begin(), trapped_.end());
    // An address may come from several sources, for instance as a registry name and as an arm.
    trapped_.erase(std::unique(trapped_.begin(), trapped_.end()), trapped_.end());
}

const Entry* Dispatch::find_arm(uint32_t address) const {
    const auto it = std::lower_bound(arms_.begin(), arms_.end(), address,
                                     [](const Arm& a, uint32_t x) { return a.address < x; });
    return it != arms_.end() && it->address == address ? &it->entry : nullptr;
}

// A service hides an arm at the same address. An address found in none of the tables is still a
// Named entry, so only listed addresses come back as Unnamed.
Entry Dispatch::entry(uint32_t address) const {
    if (const auto* s = find_service(address))
        return Entry{Entry::Kind::Native, s->fn, {}, s->name, s->flag};
    if (const Entry* e = find_arm(address)) return *e;
    const auto it = std::lower_bound(names_.begin(), names_.end(), address,
                                     [](const Name& n, uint32_t x) { return n.address < x; });
    const std::string_view name = it != names_.end() && it->address == address ? it->name : "?";
    return Entry{Entry::Kind::Named, nullptr, {}, name, 0};
}

uint32_t call(Machine& m, Subsystems& hook, uint32_t address, std::span<Arg> args) {
    for (const auto& row : table::overlay_natives) {
        if (row.address != address) continue;
        const NativeFn fn = m.dispatch.overlay_port(size_t(&row - table::overlay_natives.data()));
        // When the overlay is not loaded or no port is registered, the search goes on and the
        // address ends up with its ordinary entry.
        if (fn && overlay_loaded(m, row.overlay)) return fn(m, hook, args);
    }

    const Entry e = m.dispatch.entry(address);
    switch (e.kind) {
        case Entry::Kind::Unnamed:
            ++m.calls_by_address[address];
            return interp::interpret(m, hook, address, args);
        case Entry::Kind::Subsystem:
            // An empty answer means the hook declines; the game's own routine then runs with the
            // same arguments.
            if (const auto served = hook.call(m, address, e.name, args)) return *served;
            return interpret_named(m, hook, address, e.name, args);
        case Entry::Kind::Named: return interpret_named(m, hook, address, e.name, args);
        case Entry::Kind::Native:
            if (e.native) {
                if (m.shadow_tallies && check::shadowed(e, address, find_service(address) != nullptr))
                    return check::shadow(m, hook, e, address, args);
                // The depth is 1 when a trap in an outermost run leads here and 0 for a call
                // straight from the host, so a native trapped inside another native's run is not
                // checked.
                if (m.check_native == address && m.native_depth <= 1) return check::native(m, hook, e, address, args);
                return e.native(m, hook, args);
            }
            // The port is not built yet: the game's own routine serves the call.
            return interpret_named(m, hook, address, e.name, args);
    }
    return 0;
}

}  // namespace vl::ext
