#include "ByteBuffer.h"

#include "Failure.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kelvor {

namespace {

    std::filesystem::path PathOf(const std::string& utf8Name)
    {
        return std::filesystem::path(std::u8string(utf8Name.begin(), utf8Name.end()));
    }

    // Writes all bytes to a new file and makes them durable; false on any failure.
    bool WriteNewFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
    {
#ifndef _WIN32
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        std::size_t done = 0;
        bool ok = true;
        while (ok && done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                ok = false;
        }
        if (ok && ::fsync(fd) != 0)
            ok = false;
        if (::close(fd) != 0)
            ok = false;
        return ok;
#else
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        return static_cast<bool>(out);
#endif
    }

} // namespace

void ByteBuffer::Clear()
{
    std::vector<std::uint8_t>().swap(bytes_);
    position_ = 0;
}

void ByteBuffer::Write(const std::uint8_t* data, std::size_t count)
{
    if (count == 0)
        return;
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

void ByteBuffer::LoadFromFile(const std::string& fileName)
{
    std::ifstream in(PathOf(fileName), std::ios::binary);
    if (!in)
        throw Failure("Cannot open file " + fileName);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw Failure("Cannot open file " + fileName);
    bytes_ = std::move(bytes);
    position_ = 0;
}

void ByteBuffer::SaveToFile(const std::string& fileName) const
{
    const std::filesystem::path target = PathOf(fileName);
    if (fileName.empty() || std::filesystem::is_directory(target))
        throw Failure("Cannot create file " + fileName);

    std::random_device random;
    std::filesystem::path temporary = target;
    temporary += ".kelvor-" + std::to_string(random()) + ".tmp";
    if (!WriteNewFile(temporary, bytes_)) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw Failure("Cannot create file " + fileName);
    }
    std::error_code error;
    std::filesystem::rename(temporary, target, error);
#ifdef _WIN32
    if (error) {
        std::filesystem::remove(target, error);
        std::filesystem::rename(temporary, target, error);
    }
#endif
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw Failure("Cannot create file " + fileName);
    }
}

} // namespace kelvor
