// What the file layer's shared code (FileIo.cpp) asks of the system, one
// implementation per system: system_posix.cpp, system_win32.cpp. Private to
// kelvor_files; Qt is linked there, out of sight of the public headers.
#pragma once

// Qt first: qsavefile.h refuses to follow a header that defines open.
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include "core/Failure.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvor::backend {

// An error number of the system: errno, or GetLastError()'s.
using Error = unsigned long;

Error LastError();
void ClearLastError();
// In English, as the messages around it.
std::string ErrorText(Error error);
// The error of a name that is not UTF-8 (EILSEQ, ERROR_NO_UNICODE_TRANSLATION).
Error NotUtf8Error();
// The error of a path whose folder does not exist (ENOENT, ERROR_PATH_NOT_FOUND).
Error NoFolderError();

// "Cannot open file <name>" and "Cannot create file <name>" with the reason.
Failure OpenFailure(const std::string& fileName, const std::string& reason);
Failure CreateFailure(const std::string& fileName, const std::string& reason);

// A name no other save is using, in the folder of Kelvor's temporary files:
// ".kelvor-" and six letters or digits.
std::string TemporaryName();

// The replaced file as found before the save: its owner, group and mode
// (POSIX only; on Windows QSaveFile keeps the attributes itself).
struct OldFile {
    unsigned owner = 0, group = 0, mode = 0;
};

// Where links finally lead (a name that may not exist yet); on Windows the
// name itself: links are not looked at.
QFileInfo FinalTarget(const QString& name);
// Opens the QSaveFile's temporary file so that it is private from its
// creation.
bool OpenPrivately(QSaveFile& file);
// Gives the temporary file the old file's owner, group and mode (else
// 0600), writes the bytes and puts them on disk. 0, or the failed call's
// error.
Error Fill(QSaveFile& file, const OldFile* old, const std::uint8_t* data, std::size_t size);
// An atomic rename over an existing name.
Error MoveOver(const QString& from, const QString& to);
// The rename itself made durable; a folder that cannot be synced (some
// network file systems) still holds the new file.
void SyncFolder(const QString& folder);

// The shared replace of FileIo.cpp: a temporary file beside the final target,
// renamed over it once it is wholly written and on disk. old is the regular
// file that is replaced, nullptr for a new name. Without followLinks a link
// at the name is replaced, not its target.
void Replace(const std::string& fileName, const OldFile* old, const std::uint8_t* data, std::size_t size,
    bool followLinks);

} // namespace kelvor::backend
