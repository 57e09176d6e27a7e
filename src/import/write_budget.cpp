/*
 * Counts down two allowances, bytes and members, both set once from the image size.
 */
#include "import/write_budget.hpp"

namespace vl::extract {

WriteBudget::WriteBudget(uint64_t image_size)
    : bytes_left_(image_size * bytes_per_image_byte + bytes_floor),
      members_left_(image_size / image_bytes_per_member + members_floor) {}

Result<void> WriteBudget::member(uint64_t size) {
    if (members_left_ == 0) return damaged("archives name more members than the image can hold");
    // The member stays counted even if produce then refuses its bytes.
    --members_left_;
    return produce(size);
}

Result<void> WriteBudget::produce(uint64_t size) {
    // Testing before subtracting keeps the unsigned remainder from wrapping; a refusal leaves it
    // unchanged.
    if (size > bytes_left_) return damaged("tables name more data than the image can hold");
    bytes_left_ -= size;
    return {};
}

}  // namespace vl::extract
