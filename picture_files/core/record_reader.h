#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>

// A record, or any byte range of a metafile, failed a bounds check: a size, count or
// offset points outside the bytes it belongs to. The players catch it; it never
// reaches the user as such.
class ERecordMalformed : public std::exception {
public:
    const char *what() const noexcept override { return "malformed metafile record"; }
};

// Little-endian reads at byte offsets inside one range. Every read is checked against
// the range and raises ERecordMalformed instead of reading outside it; the reader
// never owns the bytes, which must outlive it.
class TRecordReader {
public:
    TRecordReader() = default;
    TRecordReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    size_t Size() const { return size_; }
    const uint8_t *Data() const { return data_; }

    bool Fits(uint64_t offset, uint64_t length) const
    {
        return offset <= size_ && length <= size_ - offset;
    }
    void Require(uint64_t offset, uint64_t length) const
    {
        if (!Fits(offset, length))
            throw ERecordMalformed();
    }

    uint8_t U8(uint64_t offset) const
    {
        Require(offset, 1);
        return data_[offset];
    }
    uint16_t U16(uint64_t offset) const
    {
        Require(offset, 2);
        return uint16_t(data_[offset] | (data_[offset + 1] << 8));
    }
    int16_t I16(uint64_t offset) const { return int16_t(U16(offset)); }
    uint32_t U32(uint64_t offset) const
    {
        Require(offset, 4);
        return uint32_t(data_[offset]) | (uint32_t(data_[offset + 1]) << 8) |
               (uint32_t(data_[offset + 2]) << 16) | (uint32_t(data_[offset + 3]) << 24);
    }
    int32_t I32(uint64_t offset) const { return int32_t(U32(offset)); }
    float F32(uint64_t offset) const
    {
        const uint32_t bits = U32(offset);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // The sub-range [offset, offset + length), checked.
    TRecordReader Sub(uint64_t offset, uint64_t length) const
    {
        Require(offset, length);
        return TRecordReader(data_ + offset, size_t(length));
    }

private:
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
};
