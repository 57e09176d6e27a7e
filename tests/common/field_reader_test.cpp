#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/field_reader.hpp"

namespace vl {
namespace {

TEST(FieldReader, KeepsTheFirstFailureAndReadsNothingAfterIt) {
    const std::vector<uint8_t> data{0x01, 0x02, 0x03, 0x04, 0x05};
    bytes::FieldReader r(data);
    EXPECT_EQ(r.u32(0), 0x04030201u);
    EXPECT_EQ(r.u16(3), 0x0504u);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.u16(4), 0u);  // the first field that does not fit
    EXPECT_EQ(r.u8(0), 0u);   // would fit, but the record is already lost
    EXPECT_EQ(r.u32(100), 0u);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.failure().error().message, "read past end at 0x4");

    bytes::FieldReader fine(data);
    fine.u8(4);
    EXPECT_THROW(fine.failure(), BrokenInvariant);
}

}  // namespace
}  // namespace vl
