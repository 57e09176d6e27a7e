#pragma once
// Voice decoding natives: the game's G.722.1 frame routine and its reset, served by the engine's own
// decoder with one decoder per game decoder record and channel.

#include <cstdint>
#include <span>

#include "machine/arg.hpp"

namespace vl {
class Machine;
class Subsystems;
}  // namespace vl

namespace vl::natives {

// The game decoder record: where the natives find its fields.
namespace voice {
inline constexpr uint32_t channel1_buffer = 0x500;    // 2 N bytes each, channel 0 at +0
inline constexpr uint32_t channel0_second = 0xA00;    // N bytes each
inline constexpr uint32_t channel1_second = 0xC80;
inline constexpr uint32_t channel0_state = 0xF00;     // u32, 0 after reset
inline constexpr uint32_t channel1_state = 0xF04;
inline constexpr uint32_t channel0_seeds = 0xF20;     // 4 x u32, 1 after reset
inline constexpr uint32_t channel1_seeds = 0xF30;
inline constexpr uint32_t source_argument = 0xF80;
inline constexpr uint32_t source_routine = 0xF90;
inline constexpr uint32_t frame_bits = 0xFA0;
inline constexpr uint32_t frame_length = 0xFA8;       // samples per frame, 320 or 640
// The record has room for 640 samples per channel; longer lengths are cut to that.
inline constexpr uint32_t max_frame_length = 640;
// Instructions of the game's decoder per 640-sample frame.
inline constexpr uint64_t frame_charge_640 = 171744;
}  // namespace voice

uint32_t g7221_decode_frame(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t g7221_reset(Machine& m, Subsystems& hook, std::span<ext::Arg> args);

}  // namespace vl::natives
