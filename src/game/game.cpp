#include "game/game.hpp"

#include <algorithm>
#include <span>

#include "common/files.hpp"
#include "common/guest_math.hpp"
#include "game/assemble.hpp"
#include "game/game_cx.hpp"
#include "gfx/capture.hpp"
#include "machine/ext.hpp"
#include "machine/interp.hpp"
#include "machine/mic.hpp"
#include "machine/sdk.hpp"
#include "natives/main_state.hpp"
#include "natives/screen.hpp"

namespace vl {

namespace {

// The game's start-up routines, run in this order after the crt0.
constexpr uint32_t startup_routines[] = {0x02034A08, 0x02000B60, 0x02031BA0, 0x0203D8B0, 0x0203D8F4};

// Game variables the frame driver reads through the literal pool of the main loop.
constexpr uint32_t frame_flag_literal = 0x0203DAF4;
constexpr uint32_t frame_counter_literal = 0x0203DAF8;

}  // namespace

Result<Game> Game::open(Rom rom) {
    auto f = flow::Flow::open(rom);
    if (!f) return std::unexpected(f.error());
    return Game(assemble::machine(std::move(rom)), std::move(*f));
}

std::vector<std::string> Game::power_on() {
    Machine& m = machine;
    Ram& ram = m.ram;

    // The cartridge header copy, the chip id and the card size; a missing header leaves them as they are.
    if (const auto header = files::read(m.rom.root / "fs" / "header.bin")) {
        ram.put(0x027FFE00, std::span(*header).first(std::min<size_t>(header->size(), 0x170)));
        uint32_t chip = 0xC2;
        uint32_t card_size = 0;
        if (header->size() > 20) {
            const uint32_t c = (*header)[0x14];
            const uint32_t kib = uint32_t(0x80) << (c & 31);
            chip = ((std::max<uint32_t>(kib >> 10, 1) - 1) << 8) | 0xC2;
            card_size = shl32(0x20000, c);
        }
        m.chip_id = chip;
        ram.card.chip_id = chip;
        ram.card.card_size = card_size;
    }

    // Boot words the system library leaves for the game.
    ram.set_u16(0x027FFC40, 1);
    ram.set_u32(0x027FF800, m.chip_id);
    ram.set_u32(0x027FFC00, m.chip_id);
    ram.set_u32(0x02FFFF9C, 0);

    sdk::write_user_info(m);

    // The interrupt handler vector word.
    ram.set_u32(0x027E3FFC, 0x01FF80D0);

    if (ram.crt0_entry) m.run_crt0(*subsystems, *ram.crt0_entry);
    if (m.log.empty()) {
        for (uint32_t routine : startup_routines) {
            interp::interpret(m, *subsystems, routine, {});
            if (!m.log.empty()) break;
        }
    }
    return std::exchange(m.log, {});
}

uint32_t Game::frame() {
    Machine& m = machine;
    Subsystems& hook = *subsystems;
    auto call = [&](uint32_t addr) { return ext::call(m, hook, addr, {}); };
    auto call_with = [&](uint32_t addr, uint32_t v) {
        ext::Arg arg = ext::Arg::of(v);
        return ext::call(m, hook, addr, std::span(&arg, 1));
    };
    sdk::write_keys(m);
    sdk::mic_advance(m, hook);
    m.snd7.advance(m, hook);

    // The main loop's "may run" test: the first routine answers 0, or else the second does.
    auto may_run = [&](uint32_t v) { return call_with(0x02043030, v) == 0 || call(0x02043064) == 0; };

    const uint32_t flag = m.lit(frame_flag_literal);
    const uint32_t counter = m.lit(frame_counter_literal);

    const uint32_t c = may_run(m.ram.u32(counter)) ? 1 : 0;
    if (c == 1) call(0x0204065C);
    call_with(0x02040B58, c);
    call_with(0x0204DC5C, 0);

    const uint32_t r = call(0x02045A68);
    if (r == 1) return 1;
    if (r == 3) m.ram.set_u32(flag, 1);

    if (may_run(0)) {
        call(0x02070B50);
        call(0x02072A78);
        // Main state 5 hands the frame to the ported flows; main state 0 starts the game load.
        const uint32_t state = natives::main_get_state(m);
        uint32_t next = 0;
        if (state == 5) {
            GameCx cx(m, hook);
            next = flow.frame(cx);
        } else if (state == 0) {
            next = natives::game_heap_start_game_load(m, hook);
        }
        if (next != 0) natives::main_set_state(m, hook, next);
        if (call(0x02045A2C) != 0) call_with(0x02045A3C, 0);
    }

    const uint32_t g = call(0x02043064);
    call_with(0x0204032C, g);
    call(0x02042D24);
    call(0x020468DC);
    call(0x020490E0);

    if (may_run(0)) {
        call_with(0x0204DEEC, 0);
        m.ram.set_u32(flag, 0);
    }
    call(0x02044EE8);
    natives::screen_fade_process(m);

    m.capture = 0;
    if (const uint32_t control = m.ram.u32(0x04000064); control >> 31) {
        m.capture = 1;
        m.capture_control = control;
        const std::vector<uint16_t> layer = m.layer3d();
        ppu::capture(m.ram, layer);
    }

    m.ram.set_u32(counter, m.ram.u32(counter) + 1);
    ++m.frames;
    return 0;
}

}  // namespace vl
