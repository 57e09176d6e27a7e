#pragma once
// What one extraction may write, tied to the size of the image it comes from. Real tables name every byte
// of the image about once (the file system, the archives' members and the program images each partition
// it, and decompression grows it a few times over), and every archive member has a record of at least 12
// bytes of its own, so generous multiples of the image's size are never reached by a real cartridge;
// damaged tables that name the same bytes or the same nested archive again and again are refused with a
// Damaged error before they fill the disk. The file system's own files are bounded by its 16-bit ids.

#include <cstdint>

#include "import/extract_error.hpp"

namespace vl::extract {

class WriteBudget {
public:
    // Bytes: 16 times the image plus 4 MiB; archive members and folders: one per 12 bytes of the image plus
    // 1024.
    static constexpr uint64_t bytes_per_image_byte = 16;
    static constexpr uint64_t bytes_floor = uint64_t(4) << 20;
    static constexpr uint64_t image_bytes_per_member = 12;
    static constexpr uint64_t members_floor = 1024;

    explicit WriteBudget(uint64_t image_size);

    // One archive member's file (or a nested archive's folder) of `size` bytes to be written.
    Result<void> member(uint64_t size);
    // Bytes to be written or produced in memory, such as a member's decompressed data.
    Result<void> produce(uint64_t size);

private:
    uint64_t bytes_left_;
    uint64_t members_left_;
};

}  // namespace vl::extract
