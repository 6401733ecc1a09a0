#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace archive {

// Byte archive in the manner of the class library's: one object either stores values into its
// buffer or loads them from it, in order, with little-endian integers. A load that runs past the
// end of the buffer leaves the target unchanged and marks the archive as failed.
class Archive {
  public:
    enum class Mode { Store, Load };

    // An empty archive that stores.
    Archive();
    // An archive that loads from a copy of the given bytes.
    explicit Archive(std::vector<std::uint8_t> bytes);

    bool IsStoring() const { return mode_ == Mode::Store; }
    bool IsLoading() const { return mode_ == Mode::Load; }
    bool Failed() const { return failed_; }

    const std::vector<std::uint8_t>& Buffer() const { return buffer_; }
    std::size_t Position() const { return position_; }

    Archive& operator<<(std::uint8_t value);
    Archive& operator<<(std::uint16_t value);
    Archive& operator<<(std::int32_t value);
    Archive& operator<<(std::uint32_t value);

    Archive& operator>>(std::uint8_t& value);
    Archive& operator>>(std::uint16_t& value);
    Archive& operator>>(std::int32_t& value);
    Archive& operator>>(std::uint32_t& value);

  private:
    void Put(std::uint32_t value, std::size_t size);
    bool Get(std::uint32_t& value, std::size_t size);

    Mode mode_;
    std::vector<std::uint8_t> buffer_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

}  // namespace archive
