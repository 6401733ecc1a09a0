/*
 * Stores integers into a byte buffer, or loads them back, through the shared helpers Put and Get.
 * Values carry no type or size mark, so loads must repeat the widths and order of the stores.
 */
#include "platform/archive/archive.h"

#include <utility>

namespace archive {

Archive::Archive() : mode_(Mode::Store) {}

Archive::Archive(std::vector<std::uint8_t> bytes) : mode_(Mode::Load), buffer_(std::move(bytes)) {}

void Archive::Put(std::uint32_t value, std::size_t size) {
    if (mode_ != Mode::Store) {
        failed_ = true;
        return;
    }
    // Lowest byte first: 0x1234 with size 2 appends 34 and then 12.
    for (std::size_t i = 0; i < size; ++i)
        buffer_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

bool Archive::Get(std::uint32_t& value, std::size_t size) {
    // A failed load makes all later loads fail too, so a caller can check Failed() once after a
    // series. Since position_ never exceeds the buffer size, the subtraction cannot wrap, as
    // adding size to the position might.
    if (mode_ != Mode::Load || failed_ || buffer_.size() - position_ < size) {
        failed_ = true;
        return false;
    }
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v |= std::uint32_t{buffer_[position_ + i]} << (8 * i);
    position_ += size;
    value = v;
    return true;
}

Archive& Archive::operator<<(std::uint8_t value) {
    Put(value, 1);
    return *this;
}

Archive& Archive::operator<<(std::uint16_t value) {
    Put(value, 2);
    return *this;
}

Archive& Archive::operator<<(std::int32_t value) {
    // The bit pattern is kept, so negative values survive the round trip.
    Put(static_cast<std::uint32_t>(value), 4);
    return *this;
}

Archive& Archive::operator<<(std::uint32_t value) {
    Put(value, 4);
    return *this;
}

Archive& Archive::operator>>(std::uint8_t& value) {
    std::uint32_t v = 0;
    if (Get(v, 1)) value = static_cast<std::uint8_t>(v);
    return *this;
}

Archive& Archive::operator>>(std::uint16_t& value) {
    std::uint32_t v = 0;
    if (Get(v, 2)) value = static_cast<std::uint16_t>(v);
    return *this;
}

Archive& Archive::operator>>(std::int32_t& value) {
    std::uint32_t v = 0;
    if (Get(v, 4)) value = static_cast<std::int32_t>(v);
    return *this;
}

Archive& Archive::operator>>(std::uint32_t& value) {
    std::uint32_t v = 0;
    if (Get(v, 4)) value = v;
    return *this;
}

}  // namespace archive
