#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "common/ByteOrder.h"

// Copies one fixed-layout on-disk record out of a buffer. False, with the record untouched,
// when the record does not lie wholly inside the buffer.
template <class Record> bool copyRecord(std::span<const uint8_t> buffer, size_t offset, Record& record) {
    static_assert(std::is_trivially_copyable_v<Record>);
    if (!fits(buffer, offset, sizeof(Record)))
        return false;
    std::memcpy(&record, buffer.data() + offset, sizeof(Record));
    return true;
}
