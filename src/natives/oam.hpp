#pragma once
// The game's per-frame sprite path and its 2D library: priority lists of sprite records, cell OAM entries
// copied with flips, matrices, offsets and culling, the OAM managers' shadow buffers and their copy to the
// engines' OAM, the bit reader, and a few display-register setters.

#include <cstdint>
#include <span>

#include "machine/ext.hpp"

namespace vl::natives {

// Literal words of the replaced routines and the game routines they call.
namespace oam_lit {
constexpr uint32_t entry_oam_base = 0x02011394;     // shadow buffer base B
constexpr uint32_t entry_affine_base = 0x02011450;
constexpr uint32_t no_affine_index = 0x0201144C;
constexpr uint32_t apply_base = 0x02011648;
constexpr uint32_t copy_routines = 0x0201164C;      // one copy routine per manager type
constexpr uint32_t reset_base = 0x02011788;
constexpr uint32_t dma_channel = 0x0201178C;        // address of the DMA channel variable
constexpr uint32_t disp_saved_mode = 0x0201A778;    // static image
constexpr uint32_t disp_on_flag = 0x0201A77C;       // static image
constexpr uint32_t lcd_swap_register = 0x020414E0;  // static image
constexpr uint32_t bg_visible_main = 0x020430D8;    // static image
constexpr uint32_t bg_visible_sub = 0x020430DC;     // static image
constexpr uint32_t list0_heads = 0x02048668;
constexpr uint32_t list1_heads = 0x0204866C;
constexpr uint32_t first_record = 0x02048670;       // address of the word holding the first sprite record
constexpr uint32_t draw_all = 0x020491C0;           // five words: list-0 heads, cleared word, list-1 heads,
                                                    // set word, holder of the first record
constexpr uint32_t cell_bits = 0x0204997C;          // K1, width table, height table, K2, K3, K4
}  // namespace oam_lit

namespace oam_call {
constexpr uint32_t cpu_copy16 = 0x0201E88C;
constexpr uint32_t load_oam_main = 0x0201107C;
constexpr uint32_t load_oam_sub = 0x02011068;
constexpr uint32_t dc_invalidate = 0x020211B0;
constexpr uint32_t dc_flush = 0x020211E8;
constexpr uint32_t fill_cpu = 0x0201E8A8;
constexpr uint32_t fill_dma = 0x0201DFD0;
constexpr uint32_t dma_load_main = 0x0201B63C;
constexpr uint32_t dma_load_sub = 0x0201B6A0;
constexpr uint32_t build_lists = 0x020485D0;
constexpr uint32_t draw_prepare = 0x0204933C;
constexpr uint32_t draw_list0 = 0x02048C34;
constexpr uint32_t draw_list1 = 0x02048CEC;
constexpr uint32_t between_passes = 0x02049064;
constexpr uint32_t draw_last = 0x02049308;
}  // namespace oam_call

constexpr uint32_t sprite_records = 256;
constexpr uint32_t sprite_record_size = 56;

uint32_t g2d_cpu_load_oam_sub(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t g2d_cpu_load_oam_main(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t g2d_entry_oam_manager_oam(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t g2d_entry_oam_manager_affine(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t g2d_apply_oam_manager(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t g2d_reset_oam_manager(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t g2d_bit_reader_read(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t gx_disp_on(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t g2x_set_blend_alpha(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t display_set_lcd_swap(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t gfx_set_bg_visible_flag(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t sprite_build_priority_lists(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t sprite_draw_all(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t sprite_copy_cell_oams(Machine& m, Subsystems& hook, std::span<ext::Arg> a);

}  // namespace vl::natives
