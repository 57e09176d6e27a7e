#include "machine/ext.hpp"

#include <algorithm>
#include <vector>

#include "flow/addr.hpp"
#include "machine/check.hpp"
#include "machine/ext_table.hpp"
#include "machine/interp.hpp"
#include "machine/machine.hpp"
#include "natives/ports.hpp"

namespace vl::ext {
namespace {

// Highest address of the static image; arms above it lie in overlay memory and are never trapped.
constexpr uint32_t static_top = 0x020FBFFF;

struct Arm {
    uint32_t address;
    Entry entry;
};

// The 219 arms of the dispatch table, sorted by address for a binary search.
const std::vector<Arm>& arms() {
    static const std::vector<Arm> sorted = [] {
        std::vector<Arm> v;
        for (const auto& r : table::natives)
            v.push_back({r.address, Entry{Entry::Kind::Native, natives::find(r.native), {}, r.name, r.flag}});
        for (const auto& r : table::subsystems)
            v.push_back({r.address, Entry{Entry::Kind::Subsystem, nullptr, r.group, r.name, r.flag}});
        for (const auto& r : table::named)
            v.push_back({r.address, Entry{Entry::Kind::Named, nullptr, {}, r.name, r.flag}});
        for (uint32_t a : table::unnamed) v.push_back({a, Entry{}});
        std::sort(v.begin(), v.end(), [](const Arm& a, const Arm& b) { return a.address < b.address; });
        return v;
    }();
    return sorted;
}

const Entry* find_arm(uint32_t address) {
    const auto& v = arms();
    const auto it = std::lower_bound(v.begin(), v.end(), address,
                                     [](const Arm& a, uint32_t x) { return a.address < x; });
    return it != v.end() && it->address == address ? &it->entry : nullptr;
}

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

Entry entry(uint32_t address) {
    if (const auto* s = find_service(address))
        return Entry{Entry::Kind::Native, s->fn, {}, s->name, s->flag};
    if (const Entry* e = find_arm(address)) return *e;
    return Entry{Entry::Kind::Named, nullptr, {}, flow::addr::name(address).value_or("?"), 0};
}

uint32_t call(Machine& m, Subsystems& hook, uint32_t address, std::span<Arg> args) {
    for (const auto& row : table::overlay_natives) {
        if (row.address != address) continue;
        static const std::array<NativeFn, table::overlay_natives.size()> overlay_ports = [] {
            std::array<NativeFn, table::overlay_natives.size()> fns{};
            for (size_t i = 0; i < fns.size(); ++i) fns[i] = natives::find(table::overlay_natives[i].native);
            return fns;
        }();
        const NativeFn fn = overlay_ports[&row - table::overlay_natives.data()];
        if (fn && overlay_loaded(m, row.overlay)) return fn(m, hook, args);
    }

    const Entry e = entry(address);
    switch (e.kind) {
        case Entry::Kind::Unnamed:
            ++m.calls_by_address[address];
            return interp::interpret(m, hook, address, args);
        case Entry::Kind::Subsystem:
            if (const auto served = hook.call(m, address, e.name, args)) return *served;
            return interpret_named(m, hook, address, e.name, args);
        case Entry::Kind::Named: return interpret_named(m, hook, address, e.name, args);
        case Entry::Kind::Native:
            if (e.native) {
                if (m.shadow_tallies && check::shadowed(e, address, find_service(address) != nullptr))
                    return check::shadow(m, hook, e, address, args);
                if (m.check_native == address && m.native_depth <= 1) return check::native(m, hook, e, address, args);
                return e.native(m, hook, args);
            }
            // The port is not built yet: the game's own routine serves the call.
            return interpret_named(m, hook, address, e.name, args);
    }
    return 0;
}

std::span<const uint32_t> trapped_addresses() {
    static const std::vector<uint32_t> addresses = [] {
        std::vector<uint32_t> candidates(flow::addr::addresses().begin(), flow::addr::addresses().end());
        for (const Arm& a : arms()) candidates.push_back(a.address);
        candidates.insert(candidates.end(), table::candidates_without_arm.begin(),
                          table::candidates_without_arm.end());
        for (const auto& r : table::system_library) candidates.push_back(r.address);
        std::vector<uint32_t> kept;
        for (uint32_t a : candidates) {
            const auto k = entry(a).kind;
            if (a <= static_top && (k == Entry::Kind::Native || k == Entry::Kind::Subsystem)) kept.push_back(a);
        }
        std::sort(kept.begin(), kept.end());
        kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
        return kept;
    }();
    return addresses;
}

}  // namespace vl::ext
