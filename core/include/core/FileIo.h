// Whole files in and out, for the byte buffers of the windows and of the
// command line, on the system layer (core/System.h). Names are passed as
// UTF-8 bytes. Regular files are saved through QSaveFile (Qt stays out of
// this header); the rest is the system's.
//
// Every failure is a kelvor::Failure whose message is "Cannot open file
// <name>" (loading) or "Cannot create file <name>" (saving), with the name as
// given, and whose Reason() is the system's reason ("Is a directory",
// "Permission denied", "файл больше 16 МиБ", ...).
#pragma once

#include "core/ByteBuffer.h"
#include "core/Failure.h"
#include "core/System.h"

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
// wait goes on until the other side moves. On Windows the load asks it while
// a named pipe or a device gives nothing (every 100 ms).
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
// - A symbolic link is followed as protected_symlinks would have it, in
//   every folder (core/Links.h, LinkRule::Output): only a link of this user
//   or root, or of its folder's owner where that folder is not both sticky
//   and shared; its target is written, the link stays. Any other link, and
//   a link to nothing (never created through), fails with a reason naming
//   the link (and its owner).
// - A regular file, or a name that does not exist yet, is written by
//   QSaveFile through a temporary file in the same folder, unnamed where the
//   file system allows it (O_TMPFILE), else the name and ".XXXXXX". Before
//   its first byte it is private: created while the umask is 077, then given
//   the replaced file's owner and group (always when run as root; a change
//   of owner that is refused is no failure for a user other than root, the
//   file is then theirs) and its whole mode, set-id bits too, or 0600 for a
//   new file, since files here hold memories. Written, it is synced
//   (fsync, an error fails the save) and renamed over the name; the folder
//   is synced after. The file is wholly the old or wholly the new content,
//   whatever fails. A last part of the name too long to take the seven
//   characters more (over 248) is saved under ".kelvor-" and six characters
//   in its folder, then renamed over the name. A file this user may not
//   write is refused ("Permission denied") even in a folder they may write.
//   A name that is not UTF-8 is refused, as Qt would save it under another.
// - Anything else that exists under the name (a device, a FIFO, also
//   /dev/stdout when it is a pipe) is written in place, never replaced. A
//   FIFO that no program reads from fails at once.
// - A directory fails.
// On Windows the same, with QSaveFile's rename (MoveFileEx) and flush
// (FlushFileBuffers); the new file has the folder's inherited security, the
// replaced file's read-only attribute is kept; links are not looked at.
void SaveFileBytes(const std::string& fileName, const std::uint8_t* data, std::size_t size);

// True when both names lead to one existing file (the same device and inode,
// on Windows the same volume and file index), also through links and
// different spellings of the path. False when either does not exist.
bool SameFile(const std::string& first, const std::string& second);

// The whole file becomes the buffer; the position goes to 0. A failed load
// leaves the buffer as it was.
void LoadFromFile(ByteBuffer& buffer, const std::string& fileName);
// The whole buffer becomes the file, as SaveFileBytes writes it.
void SaveToFile(const ByteBuffer& buffer, const std::string& fileName);

} // namespace kelvor
