/*
 * Turns assembler text into raw machine code for tests by running the external ARM tools on files
 * in a temporary directory. Source, object and flat binary are made in that order, and a failed
 * step records a test failure and returns an empty vector.
 */
#include "support/asm.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "support/process.hpp"

namespace vl::test {

std::vector<uint8_t> assemble(std::string_view source, Isa isa) {
    TempDir dir("vl-asm");
    const std::string src = dir.path() + "/in.s";
    const std::string obj = dir.path() + "/in.o";
    const std::string bin = dir.path() + "/in.bin";
    // These directives take two lines, so line numbers in assembler errors are two higher than in
    // the given source.
    const std::string text = std::string(isa == Isa::Thumb ? ".syntax unified\n.thumb\n" : ".syntax unified\n.arm\n") +
                             std::string(source) + "\n";
    if (!files::write(src, {reinterpret_cast<const uint8_t*>(text.data()), text.size()})) {
        ADD_FAILURE() << "cannot write " << src;
        return {};
    }
    std::string errors;
    if (run_tool({VL_ARM_AS, "-mcpu=arm946e-s", "-o", obj, src}, &errors) != 0) {
        ADD_FAILURE() << "assembly failed:\n" << errors << "\nsource:\n" << source;
        return {};
    }
    if (run_tool({VL_ARM_OBJCOPY, "-O", "binary", obj, bin}, &errors) != 0) {
        ADD_FAILURE() << "objcopy failed:\n" << errors;
        return {};
    }
    return files::read(bin).value_or(std::vector<uint8_t>{});
}

std::vector<uint32_t> assemble_words(std::string_view source) {
    const auto bytes = assemble(source, Isa::Arm);
    // Rounds down, so one to three leftover bytes are dropped.
    std::vector<uint32_t> words(bytes.size() / 4);
    // Bytes join lowest first: 01 00 A0 E3 becomes 0xE3A00001.
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
                   uint32_t(bytes[4 * i + 3]) << 24;
    return words;
}

}  // namespace vl::test
