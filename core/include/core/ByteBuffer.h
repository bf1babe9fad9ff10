// A growable in-memory byte buffer with one read/write position, as used for
// DumpBuffer, ImageBuffer and ReadBackBuffer. No Qt: the serial link fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvor {

class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(std::vector<std::uint8_t> bytes)
        : bytes_(std::move(bytes))
    {
    }

    std::size_t Size() const { return bytes_.size(); }
    bool Empty() const { return bytes_.empty(); }
    std::size_t Position() const { return position_; }
    // Any position is allowed; a position past the end reads nothing and a
    // write there fills the gap with zero bytes.
    void SetPosition(std::size_t position) { position_ = position; }

    // Size 0, position 0; the memory is released.
    void Clear();

    // Writes at the position, overwriting or growing the buffer, and moves the
    // position past what was written.
    void Write(const std::uint8_t* data, std::size_t count);
    void WriteByte(std::uint8_t value) { Write(&value, 1); }
    // Appends at the end, whatever the position; the position moves to the end.
    void Append(const std::uint8_t* data, std::size_t count);

    // Reads up to count bytes from the position; answers how many were read.
    std::size_t Read(std::uint8_t* out, std::size_t count);
    // Reads one byte; false at the end of the buffer.
    bool ReadByte(std::uint8_t& value);
    std::size_t Remaining() const { return position_ < bytes_.size() ? bytes_.size() - position_ : 0; }

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    const std::uint8_t* Data() const { return bytes_.data(); }

    // Files in and out: LoadFromFile and SaveToFile in FileIo.h.

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

} // namespace kelvor
