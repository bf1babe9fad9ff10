/*
 * Keeps all bytes in one vector with a single position shared by writing, appending and reading,
 * so bytes just written are read back only after the position is moved back.
 */
#include "core/ByteBuffer.h"

#include <algorithm>

namespace kelvor {

void ByteBuffer::Clear()
{
    // Swapping with an empty temporary frees the storage; clear() would keep the capacity.
    std::vector<std::uint8_t>().swap(bytes_);
    position_ = 0;
}

void ByteBuffer::Write(const std::uint8_t* data, std::size_t count)
{
    if (count == 0)
        return;
    // With 4 bytes held and position 6, writing 2 resizes to 8, leaving bytes 4 and 5 zero.
    if (position_ + count > bytes_.size())
        bytes_.resize(position_ + count);
    std::copy(data, data + count, bytes_.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ += count;
}

void ByteBuffer::Append(const std::uint8_t* data, std::size_t count)
{
    bytes_.insert(bytes_.end(), data, data + count);
    position_ = bytes_.size();
}

std::size_t ByteBuffer::Read(std::uint8_t* out, std::size_t count)
{
    const std::size_t n = std::min(count, Remaining());
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), n, out);
    position_ += n;
    return n;
}

bool ByteBuffer::ReadByte(std::uint8_t& value)
{
    if (position_ >= bytes_.size())
        return false;
    value = bytes_[position_++];
    return true;
}

} // namespace kelvor
