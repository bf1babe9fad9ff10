// A file system that lacks what the exclusive create uses first, or a disk
// that fails to keep a folder's names: while the flags are set, every call
// in this program that asks for an unnamed file (O_TMPFILE), a hard link or
// a move that refuses to replace fails as on FAT or a network share, and a
// flush of a folder to disk fails with EIO. With FailingSyncs.h (whose flush
// of regular files it shares), these stand for the system's own for the
// whole test program: include this header in one source of a test program
// only. Linux.
#pragma once

#include "FailingSyncs.h"

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
std::atomic<bool> failUnnamedFiles { false }; // openat(O_TMPFILE): EOPNOTSUPP
std::atomic<bool> failHardLinks { false }; // linkat: EPERM, as FAT
std::atomic<bool> failNoReplaceMoves { false }; // renameat2(RENAME_NOREPLACE): EINVAL
} // namespace

extern "C" int openat(int folder, const char* path, int flags, ...)
{
    static const auto real = RealCall<int (*)(int, const char*, int, ...)>("openat");
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, unsigned));
        va_end(args);
    }
    if (failUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(folder, path, flags, mode);
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept
{
    static const auto real = RealCall<int (*)(int, const char*, int, const char*, int)>("linkat");
    if (failHardLinks) {
        errno = EPERM;
        return -1;
    }
    return real(fromFolder, from, toFolder, to, flags);
}

extern "C" int renameat2(
    int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept
{
    static const auto real = RealCall<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if (failNoReplaceMoves && (flags & RENAME_NOREPLACE) != 0) {
        errno = EINVAL;
        return -1;
    }
    return real(fromFolder, from, toFolder, to, flags);
}
