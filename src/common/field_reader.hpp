#pragma once
// Reads a record's fields one after another through the checked readers and keeps the first failure,
// so a parser can read a run of fields and check once. After a failure every read gives 0 and reads
// nothing, so the error names the first field that did not fit.

#include <cstdint>
#include <optional>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace vl::bytes {

class FieldReader {
public:
    explicit FieldReader(Bytes data) : data_(data) {}

    uint8_t u8(uint64_t pos) { return take(u8at(data_, pos)); }
    uint16_t u16(uint64_t pos) { return take(u16at(data_, pos)); }
    uint32_t u32(uint64_t pos) { return take(u32at(data_, pos)); }

    bool ok() const { return !error_; }
    // The first failure, for `return reader.failure();` after ok() said false.
    std::unexpected<Error> failure() const {
        if (!error_) broken_invariant("FieldReader::failure asked with no failure");
        return std::unexpected(*error_);
    }

private:
    template <class T>
    T take(const Result<T>& r) {
        if (error_) return 0;
        if (!r) {
            error_ = r.error();
            return 0;
        }
        return *r;
    }

    Bytes data_;
    std::optional<Error> error_;
};

}  // namespace vl::bytes
