/*
 * Fills a synthetic image with distinct constants at fixed addresses and with two hand-encoded ARM
 * jump tables. The numbered runs let a test tell from a value which slot was read. The switches
 * cover cases that load an overlay number from a literal as well as cases that yield none.
 */
#include "support/flow_image.hpp"

namespace vl::test {

void place_flow_constants(ImageBuilder& image) {
    image.word(0x02089E00, flow_image::screen_struct);
    image.word(0x0208A1D4, 0xFFFF00FF);
    image.word(0x0208A1D0, 0x0400104A);
    image.word(0x0208A1D8, 7);
    image.word(0x0208A1DC, 8);
    for (uint32_t i = 0; i < 13; ++i) image.word(0x0204C078 + 4 * i, 100 + i);
    image.word(0x0204B0B8, flow_image::boot_counter);
    image.word(0x0204B0BC, 42);
    image.word(0x0204AEF4, flow_image::scene_area);
    image.word(0x0204AEF8, 0);
    image.word(0x0204AF00, 0);
    image.word(0x0204AEFC, 0x7FFF1234);  // C4 is the low halfword
    image.word(0x0204AF04, flow_image::scene_mirror);
    // The position in this list, not the address order, decides the value: entry 0 holds 200 and
    // entry 16 holds 216.
    const uint32_t s_words[17] = {0x020755C4, 0x020755C8, 0x020755CC, 0x020755E0, 0x02076670, 0x02076674,
                                  0x02076664, 0x02076C60, 0x02076C64, 0x02076C6C, 0x02076C54, 0x02076C5C,
                                  0x020755DC, 0x02076C70, 0x02076C74, 0x0209F4FC, 0x0209F648};
    for (uint32_t i = 0; i < 17; ++i) image.word(s_words[i], 200 + i);

    using namespace arm;
    // Screen_LoadOverlay: after the default's branch, cases 0 (overlay 11), 1 (not a branch), 2 (no literal
    // load), 3 (overlay 13).
    const uint32_t load = 0x0208A994;
    // PC reads as the instruction's address plus 8, so the ADDLS at load + 4 lands on load + 12 +
    // 4 * R0 for R0 up to 3. Larger values fall through to the default branch at load + 8.
    image.word(load, cmp_imm(0, 3));
    image.word(load + 4, addls_pc(0));
    image.word(load + 8, branch(load + 8, 0x0208AB00));
    image.word(load + 12, branch(load + 12, 0x0208AA00));
    image.word(load + 16, 0xE3A00000);
    image.word(load + 20, branch(load + 20, 0x0208AA40));
    image.word(load + 24, branch(load + 24, 0x0208AA80));
    // The literal lies at 0x0208AA00 + 8 + 0x18 = 0x0208AA20.
    image.word(0x0208AA00, ldr_pc(0, 0x18));
    image.word(0x0208AA20, 11);
    for (uint32_t k = 0; k < 8; ++k) image.word(0x0208AA40 + 4 * k, nop);
    for (uint32_t k = 0; k < 2; ++k) image.word(0x0208AA80 + 4 * k, nop);
    // This load follows two no-ops, so the literal load is not the case's first instruction.
    image.word(0x0208AA80 + 8, ldr_pc(1, 0));
    image.word(0x0208AA90, 13);
    // Screen_UnloadOverlay: one case, overlay 21.
    const uint32_t unload = 0x0208ABD4;
    image.word(unload, cmp_imm(0, 0));
    image.word(unload + 4, addls_pc(0));
    image.word(unload + 8, branch(unload + 8, 0x0208AC80));
    image.word(unload + 12, branch(unload + 12, 0x0208AC40));
    image.word(0x0208AC40, ldr_pc(0, 0));
    image.word(0x0208AC48, 21);
}

}  // namespace vl::test
