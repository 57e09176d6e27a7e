/*
 * Turns the process arguments into an Options value, or into an Exit holding the status and text
 * to end with. parse_options looks options up by name across the whole list, so their order on the
 * command line is free, the first occurrence counts and unknown names pass silently. The small
 * helpers fetch the raw text after a name, and parse_unsigned and parse_float turn it into
 * numbers. Nothing is printed here, and the first failure ends the reading.
 */
#include "app/options.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/safe_path.hpp"

namespace vl::game {

namespace {

// The first argument equal to `name`, the program path included.
std::optional<size_t> find(std::span<const std::string> args, std::string_view name) {
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] == name) return i;
    return std::nullopt;
}

bool has(std::span<const std::string> args, std::string_view name) { return find(args, name).has_value(); }

// An option that fails when no value follows it.
struct Valued {
    bool present = false;
    std::optional<std::string> value;  // none when missing
};

// Keeps three cases apart: the name is absent, it stands without a value ("--save --mute", or last
// in the list), or it has one. A single dash may begin a value, so "-0.5" is accepted.
Valued valued(std::span<const std::string> args, std::string_view name) {
    const auto i = find(args, name);
    if (!i) return {};
    if (*i + 1 >= args.size() || looks_like_option(args[*i + 1])) return {true, std::nullopt};
    return {true, args[*i + 1]};
}

// An option whose missing value counts as the option being absent.
std::optional<std::string> lenient(std::span<const std::string> args, std::string_view name) {
    const auto i = find(args, name);
    // Unlike valued, this takes the next argument whatever it looks like: "--settings --mute"
    // gives the settings path "--mute", and has still finds --mute as well.
    if (!i || *i + 1 >= args.size()) return std::nullopt;
    return args[*i + 1];
}

Exit fails(std::string text) { return Exit{1, "", std::move(text)}; }

}  // namespace

bool looks_like_option(std::string_view arg) { return arg.size() >= 2 && arg.starts_with("--"); }

std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // Also refuses a lone "+", which is empty once its sign is removed.
    if (text.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t d = uint64_t(c - '0');
        // Tests before multiplying, so v never wraps. With max 4294967295 and v 429496729, a digit
        // 5 gives the limit 429496729 and passes, while 6 gives 429496728 and is refused. max must
        // be at least 9, or max - d would itself wrap.
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<float> parse_float(std::string_view text) {
    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // from_chars takes no sign of its own beyond '-', and a second sign is not a number.
    if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
    float v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    // Text left over ("1.5x") fails the end test; "inf" and "nan", which from_chars reads, fail
    // the finite test.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return negative ? -v : v;
}

std::variant<Options, Exit> parse_options(std::span<const std::string> args) {
    // Help comes before every check, so it answers even beside malformed options. The usage text
    // goes to the error stream with status 0.
    if (has(args, "-h") || has(args, "--help")) return Exit{0, "", std::string(usage_text)};

    Options o;
    if (args.size() > 1) {
        const std::string& first = args[1];
        // Only the argument right after the program path can be the content folder; a folder
        // placed after an option is not picked up.
        const bool option = looks_like_option(first) || (first.size() >= 4 && first.starts_with("-psn"));
        // Normalised here, once, so that every part of the program derives its paths from the same folder.
        if (!option) o.content = normal_folder(first).string();
    }
    o.settings = lenient(args, "--settings");
    o.profile = lenient(args, "--profile");
    o.mute = has(args, "--mute");
    o.smooth = has(args, "--smooth");
    o.cpu = has(args, "--cpu");
    o.no_record = has(args, "--no-record");

    // The failures come in the order in which start-up reads the options.
    if (const Valued save = valued(args, "--save"); save.present) {
        if (!save.value) return fails("--save needs a value\n");
        o.save = save.value;
    }

    // A window factor: 0 and factors whose texture would pass the side limit are refused.
    auto factor = [&](std::string_view name, uint64_t type_max) -> std::variant<std::optional<uint64_t>, Exit> {
        const Valued v = valued(args, name);
        if (!v.present) return std::optional<uint64_t>();
        if (!v.value) return fails(fmt::format("{} needs a value\n", name));
        // A number beyond type_max fails as no number at all, one merely too large gets the range
        // message: for --scale, 5000000000 takes the first path and 22 the second.
        const auto n = parse_unsigned(*v.value, type_max);
        if (!n) return fails(fmt::format("{} needs a number\n", name));
        if (*n == 0 || *n > max_factor)
            return fails(fmt::format("{} needs a number from 1 to {}\n", name, max_factor));
        return n;
    };

    auto scale = factor("--scale", std::numeric_limits<uint32_t>::max());
    if (auto* e = std::get_if<Exit>(&scale)) return *e;
    // An absent option leaves the inner optional empty, and the default scale stays.
    if (auto n = std::get<0>(scale)) o.scale = uint32_t(*n);

    // With --mute, even a malformed --audio-ms does not stop the start.
    if (!o.mute) {
        const Valued ms = valued(args, "--audio-ms");
        if (ms.present) {
            if (!ms.value) return fails("--audio-ms needs a value\n");
            const auto n = parse_unsigned(*ms.value, std::numeric_limits<uint32_t>::max());
            if (!n) return fails("--audio-ms needs a number\n");
            o.audio_ms = uint32_t(*n);
        }
    }

    auto res = factor("--res", std::numeric_limits<uint64_t>::max());
    if (auto* e = std::get_if<Exit>(&res)) return *e;
    o.res = std::get<0>(res);

    for (auto [name, field] : {std::pair{"--mods", &o.mods}, std::pair{"--dump-textures", &o.dump_textures}}) {
        const Valued v = valued(args, name);
        if (!v.present) continue;
        if (!v.value) return fails(fmt::format("{} needs a value\n", name));
        *field = v.value;
    }

    // The order of the pairs decides which bad option is reported first. No range is checked here,
    // only that the number is finite.
    for (auto [name, field] : {std::pair{"--tex-sharpness", &o.tex_sharpness}, std::pair{"--tex-denoise", &o.tex_denoise},
                               std::pair{"--bg-sharpness", &o.bg_sharpness}, std::pair{"--bg-denoise", &o.bg_denoise}}) {
        const Valued v = valued(args, name);
        if (!v.present) continue;
        if (!v.value) return fails(fmt::format("{} needs a value\n", name));
        const auto f = parse_float(*v.value);
        if (!f) return fails(fmt::format("{} needs a number\n", name));
        *field = f;
    }
    return o;
}

}  // namespace vl::game
