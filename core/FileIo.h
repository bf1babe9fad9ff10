// Whole files in and out, for the byte buffers of the windows and of the
// command line. No Qt: names are passed as bytes (UTF-8 on Windows) and go to
// the system unchanged.
//
// Every failure is a kelvor::Failure whose message is "Cannot open file
// <name>" (loading) or "Cannot create file <name>" (saving), with the name as
// given, and whose Reason() is the system's reason ("Is a directory",
// "Permission denied", "File too large (over 16 MiB)", ...).
#pragma once

#include "Failure.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvor {

// A load or save stopped because the program was asked to stop (Ctrl+C on
// the command line) while it waited on a FIFO or a device. Its message is
// the usual "Cannot open file ..." / "Cannot create file ...", its reason
// "interrupted".
class FileInterrupted : public Failure {
public:
    using Failure::Failure;
};

// Asked while a load or save waits on a FIFO or a device (at least every
// quarter of a second, and at once when a signal arrives); when it answers
// true the load or save stops with FileInterrupted. None by default: the
// wait goes on until the other side moves. Not on Windows.
using FileStopCheck = bool (*)();
void SetFileStopCheck(FileStopCheck check);

// Far above the biggest memory a register can send (the fiscal memory is
// 64 KiB); a longer input is refused rather than read into memory.
inline constexpr std::size_t kMaxFileSize = std::size_t { 16 } * 1024 * 1024;

// The whole content of a regular file, a FIFO or a character device, at most
// kMaxFileSize bytes. Anything else (a directory among them) fails, and so
// does an input longer than kMaxFileSize, which is found out after reading at
// most one byte past it (a regular file by its size, before reading).
// A FIFO that no program writes to fails at once instead of waiting for a
// writer; one with a writer is read until the writer closes it.
std::vector<std::uint8_t> LoadFileBytes(const std::string& fileName);

// Writes size bytes as the whole content of the file.
// - A symbolic link is followed: its target is written, the link stays.
// - A regular file, or a name that does not exist yet, is written through a
//   temporary file with a short name (".kelvor-" and six characters) in the
//   same folder, made durable and then renamed over the name, so the file is
//   either wholly the old or wholly the new content, whatever fails. The
//   temporary file is created 0600 (or with the replaced file's mode when
//   that is stricter) before a byte is written, so no other user can read it
//   meanwhile; a new file stays 0600, since files here hold memories. A
//   replaced file gets its permission bits and, as far as the system lets
//   this process, its owner and group (always when run as root) before the
//   rename; a change of owner that is refused is no failure for a user
//   other than root (the file is then theirs).
// - Anything else that exists under the name (a device, a FIFO, also
//   /dev/stdout when it is a pipe) is written in place, never replaced. A
//   FIFO that no program reads from fails at once.
// - A directory fails.
// On Windows the replacement goes through ReplaceFileW (which keeps the
// replaced file's attributes and security), else MoveFileExW; links are not
// looked at.
void SaveFileBytes(const std::string& fileName, const std::uint8_t* data, std::size_t size);

// True when both names lead to one existing file (the same device and inode,
// on Windows the same volume and file index), also through links and
// different spellings of the path. False when either does not exist.
bool SameFile(const std::string& first, const std::string& second);

} // namespace kelvor
