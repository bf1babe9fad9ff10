// A POSIX file descriptor owned by one scope: closed when the scope ends, or
// earlier by Close, which answers close's error. Used by the file layer and
// the journal; not on Windows.
#pragma once

#include <cerrno>
#include <unistd.h>

namespace kelvor {

class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int Get() const { return fd_; }
    // Closes now and answers the error number of close, 0 when it worked.
    int Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

} // namespace kelvor
