// A disk that fails to keep what was written: while failSyncs is set, every
// flush of a regular file to disk in this program (fsync, fdatasync, Qt's
// included) fails with EIO, as on a failing drive; while failFolderSyncs
// is, every flush of a folder. Defined here, these two
// stand for the system's own for the whole test program: include this header
// in one source of a test program only. Linux.
#pragma once

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <sys/stat.h>

namespace {
std::atomic<bool> failSyncs { false };
std::atomic<bool> failFolderSyncs { false }; // the same for the flush of a folder

bool FailsSync(int fd)
{
    struct stat st { };
    if (::fstat(fd, &st) != 0
        || !(S_ISREG(st.st_mode) ? failSyncs.load() : S_ISDIR(st.st_mode) && failFolderSyncs))
        return false;
    errno = EIO;
    return true;
}

template <class Call> Call RealCall(const char* name)
{
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" int fsync(int fd)
{
    static const auto real = RealCall<int (*)(int)>("fsync");
    return FailsSync(fd) ? -1 : real(fd);
}

extern "C" int fdatasync(int fd)
{
    static const auto real = RealCall<int (*)(int)>("fdatasync");
    return FailsSync(fd) ? -1 : real(fd);
}
