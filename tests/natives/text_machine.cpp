#include "text_machine.hpp"

namespace vl::test::text {

TextMachine::TextMachine(const std::function<void(NativeRig&)>& prepare) {
    rig.lit(0x02084B78, settings);  // literal of the text routines

    // Character length: 0 at the end, 1 for ASCII, 2 for a two-byte UTF-8 lead, else 3. The same
    // instruction count on every path, so a test can take it off a native's charge.
    rig.code(0x0208BC14,
               "ldrb r1, [r0]\n"
               "mov r0, #3\n"
               "and r2, r1, #0xE0\n"
               "cmp r2, #0xC0\n"
               "moveq r0, #2\n"
               "cmp r1, #0x80\n"
               "movlo r0, #1\n"
               "cmp r1, #0\n"
               "moveq r0, #0\n"
               "bx lr\n");
    // Line tail: records its arguments and the buffer word, writes the configured flag into the buffer
    // and returns the configured count.
    rig.code(0x0208BFB8,
               "ldr r12, =0x02301100\n"
               "str r0, [r12]\n"
               "str r1, [r12, #4]\n"
               "ldr r3, [r2]\n"
               "str r3, [r12, #8]\n"
               "ldr r3, [r12, #16]\n"
               "str r3, [r2]\n"
               "ldr r3, [r12, #20]\n"
               "add r3, r3, #1\n"
               "str r3, [r12, #20]\n"
               "ldr r0, [r12, #12]\n"
               "bx lr\n"
               ".ltorg\n");
    // MemCopyBytes (destination, source, length), in case no native serves it.
    rig.code(0x0202CAF0,
               "cmp r2, #0\n"
               "bxeq lr\n"
               "1: ldrb r3, [r1], #1\n"
               "strb r3, [r0], #1\n"
               "subs r2, r2, #1\n"
               "bne 1b\n"
               "bx lr\n");
    if (prepare) prepare(rig);
    rig.start();
}

void TextMachine::put_string(uint32_t at, const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) ram().set_u8(at + uint32_t(i), uint8_t(s[i]));
    ram().set_u8(at + uint32_t(s.size()), 0);
}

uint32_t TextMachine::call(uint32_t address, const std::vector<uint32_t>& words) {
    std::vector<ext::Arg> args;
    for (uint32_t w : words) args.push_back(ext::Arg::of(w));
    return rig.call(address, args);
}

uint64_t TextMachine::cost(uint32_t address, const std::vector<uint32_t>& words) {
    const uint64_t before = spent(m());
    call(address, words);
    return spent(m()) - before;
}

}  // namespace vl::test::text
