#pragma once
// The system-library routines served natively (cartridge, DMA, OS tick, FIFO, real-time clock, touch panel,
// power management), the per-frame key words and the firmware's user settings. Every asynchronous request
// completes inside its handler, and its completion callback runs before the handler returns.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "machine/arg.hpp"

namespace vl {
class Machine;
class Subsystems;
}  // namespace vl

namespace vl::sdk {

using Args = std::span<ext::Arg>;

// Argument i as a plain word; 0 when it is missing or not a word.
inline uint32_t arg(Args a, size_t i) { return i < a.size() ? a[i].value() : 0; }

// Calls a completion callback of the game with plain-word arguments; its result is ignored.
void call_back(Machine& m, Subsystems& hook, uint32_t address, std::initializer_list<uint32_t> words);

// Cartridge.
uint32_t card_request(Machine& m, Subsystems& hook, Args a);
uint32_t card_id(Machine& m, Subsystems& hook, Args a);
uint32_t card_status(Machine& m, Subsystems& hook, Args a);
uint32_t card_read_rom_cpu(Machine& m, Subsystems& hook, Args a);
uint32_t card_read_rom(Machine& m, Subsystems& hook, Args a);

// DMA and OS.
uint32_t dma_fill32_async(Machine& m, Subsystems& hook, Args a);
uint32_t dma_copy32_async(Machine& m, Subsystems& hook, Args a);
uint32_t os_get_tick(Machine& m, Subsystems& hook, Args a);

// FIFO to the second processor.
uint32_t pxi_set_callback(Machine& m, Subsystems& hook, Args a);
uint32_t pxi_callback_ready(Machine& m, Subsystems& hook, Args a);
uint32_t pxi_send(Machine& m, Subsystems& hook, Args a);

// Real-time clock.
uint32_t rtc_get_date_async(Machine& m, Subsystems& hook, Args a);
uint32_t rtc_get_date(Machine& m, Subsystems& hook, Args a);
uint32_t rtc_get_time_async(Machine& m, Subsystems& hook, Args a);
uint32_t rtc_get_time(Machine& m, Subsystems& hook, Args a);
uint32_t rtc_get_date_time_async(Machine& m, Subsystems& hook, Args a);
uint32_t rtc_get_date_time(Machine& m, Subsystems& hook, Args a);

// Touch panel.
uint32_t tp_result(Machine& m, Subsystems& hook, Args a);
uint32_t tp_point(Machine& m, Subsystems& hook, Args a);

// Power management.
uint32_t pm_command_async(Machine& m, Subsystems& hook, Args a);
uint32_t pm_command(Machine& m, Subsystems& hook, Args a);
uint32_t pm_async_ok_1(Machine& m, Subsystems& hook, Args a);
uint32_t pm_async_ok_2(Machine& m, Subsystems& hook, Args a);
uint32_t pm_power_off(Machine& m, Subsystems& hook, Args a);
uint32_t pm_get_battery(Machine& m, Subsystems& hook, Args a);
uint32_t pm_get_backlight(Machine& m, Subsystems& hook, Args a);
uint32_t pm_go_sleep(Machine& m, Subsystems& hook, Args a);
uint32_t pm_set_lcd_power(Machine& m, Subsystems& hook, Args a);

// Routines that do nothing: the first answers 0, the second 1.
uint32_t nop(Machine& m, Subsystems& hook, Args a);
uint32_t one(Machine& m, Subsystems& hook, Args a);

// The player's buttons and lid into the key input register and the second processor's key word.
void write_keys(Machine& m);

// The firmware's 256-byte user-settings block with its checksum, and its placement at 0x027FFC80.
std::array<uint8_t, 256> user_info_block();
void write_user_info(Machine& m);

// CRC-16 with the reflected polynomial 0xA001, starting from `init`, no final XOR.
uint16_t crc16(std::span<const uint8_t> data, uint16_t init = 0xFFFF);

// The tag-7 hand-over: bring the output up to the current tick, queue the command list (0 queues nothing),
// then run every queued list, so that the commands take effect at the current tick.
template <class Driver>
void hand_over_sound(Driver& d, uint64_t tick, uint32_t list) {
    d.render_to(tick);
    if (list != 0) d.queue.push_back(list);
    d.process();
}

}  // namespace vl::sdk
