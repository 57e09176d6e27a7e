#pragma once
// The system-library and C-library routines the game spends most of its time in: block copies and fills,
// decompression, DMA set-up, the interrupt table, cache maintenance and the compiler's divisions. Each does
// to guest memory what the routine does and charges the instructions the routine would have run.

#include <cstdint>

#include "machine/ext.hpp"

namespace vl::natives {

// Literal words of the replaced routines, read through the memory map.
namespace memory_lit {
constexpr uint32_t fifo_record = 0x0201E71C;      // address of the FIFO transfer record
constexpr uint32_t fifo_last_callback = 0x0201E720;
constexpr uint32_t fifo_destination = 0x0201E724;
constexpr uint32_t fifo_control = 0x0201E728;     // control word of further chunks
constexpr uint32_t dma_callbacks = 0x0201FC68;    // 12-byte slot per channel
constexpr uint32_t dma_arguments = 0x0201FC6C;
constexpr uint32_t dma_saved_enable = 0x0201FC70;
constexpr uint32_t set_irq_table = 0x0201FB98;    // handler table T
constexpr uint32_t set_irq_records = 0x0201FB9C;  // callback records R
constexpr uint32_t get_irq_table = 0x0201FC24;
constexpr uint32_t get_irq_records = 0x0201FC28;
constexpr uint32_t dma_result_pointer = 0x01FF80C8;
constexpr uint32_t dma_extra_control = 0x01FF80CC;
}  // namespace memory_lit

uint32_t mi_dma_set_parameters(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t mi_uncompress_backward(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t mi_fifo_callback(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t mi_cpu_clear16(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t mi_cpu_copy16(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t mi_cpu_send32(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t mi_cpu_clear_fast(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t mi_uncompress_lz8(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t os_set_irq_function(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t os_get_irq_function(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t osi_enter_dma_callback(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t os_enable_irq_mask(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t os_reset_request_irq_mask(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t dc_invalidate_range(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t dc_flush_range(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t mem_copy_bytes(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t native_memset(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t native_strncmp(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t libc_bzero(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t ll_sdiv(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t s32_div_f(Machine& m, Subsystems& hook, std::span<ext::Arg> a);

// The instructions the game's output-cache loop of the backward decompressor runs for an output that ends
// at `out_end`, from the line of `data_end`: one line at least, then lines while the signed address stays
// below the end.
uint64_t backward_line_charge(uint32_t data_end, uint32_t out_end);

}  // namespace vl::natives
