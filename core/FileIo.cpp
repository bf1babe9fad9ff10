// The file layer's code that both systems share: the atomic replace through
// QSaveFile. The rest is the system's: system_posix.cpp, system_win32.cpp.
#include "SystemBackend.h"

#include <QFile>

#include "core/FileIo.h"
#include "core/System.h"

#include <chrono>
#include <random>

namespace kelvor {

namespace backend {

    Failure OpenFailure(const std::string& fileName, const std::string& reason)
    {
        return Failure(FailureKind::File, "Cannot open file " + fileName, reason);
    }

    Failure CreateFailure(const std::string& fileName, const std::string& reason)
    {
        return Failure(FailureKind::File, "Cannot create file " + fileName, reason);
    }

    std::string TemporaryName()
    {
        static std::minstd_rand random(static_cast<unsigned>(
            std::random_device {}() ^ std::chrono::steady_clock::now().time_since_epoch().count()));
        static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::string name = ".kelvor-";
        for (int i = 0; i < 6; ++i)
            name += letters[random() % (sizeof letters - 1)];
        return name;
    }

    namespace {

        // QSaveFile writes beside the final name under that name and seven
        // characters (".XXXXXX"). A last part longer than this in UTF-8 may
        // leave them no room within the 255 a folder entry holds (bytes on
        // POSIX, UTF-16 units on Windows): such a name is saved under a short
        // new name in its folder, which is then renamed over it.
        constexpr std::size_t kLongestForSaveFile = 255 - 7;

        // The system's reason for a QSaveFile call that failed just now, else
        // Qt's own text.
        std::string LastReason(const QSaveFile& file)
        {
            const Error error = LastError();
            return error != 0 ? ErrorText(error) : file.errorString().toStdString();
        }

    } // namespace

    void Replace(const std::string& fileName, const OldFile* old, const std::uint8_t* data, std::size_t size,
        bool followLinks)
    {
        // Qt takes names as UTF-8; one that does not survive that would be
        // saved under another name.
        const QString name = QString::fromStdString(fileName);
        if (name.toStdString() != fileName)
            throw CreateFailure(fileName, ErrorText(NotUtf8Error()));
        const QFileInfo target = followLinks ? FinalTarget(name) : QFileInfo(name);
        QString saveAs = target.filePath();
        // QSaveFile follows a link at its name: a link that is to be replaced
        // is renamed over from a short new name, as a long name is.
        if (!followLinks
            || static_cast<std::size_t>(target.fileName().toUtf8().size()) > kLongestForSaveFile) {
            do
                saveAs = target.path() + QLatin1Char('/') + QString::fromStdString(TemporaryName());
            while (QFileInfo::exists(saveAs) || QFileInfo(saveAs).isSymLink());
        }

        QSaveFile file(saveAs);
        ClearLastError();
        if (!OpenPrivately(file))
            throw CreateFailure(fileName, LastReason(file));
        if (const Error error = Fill(file, old, data, size))
            throw CreateFailure(fileName, ErrorText(error)); // QSaveFile's destructor drops the file
        ClearLastError();
        if (!file.commit())
            throw CreateFailure(fileName, LastReason(file));
        if (saveAs != target.filePath()) {
            if (const Error error = MoveOver(saveAs, target.filePath())) {
                QFile::remove(saveAs);
                throw CreateFailure(fileName, ErrorText(error));
            }
        }
        SyncFolder(target.path());
    }

} // namespace backend

void LoadFromFile(ByteBuffer& buffer, const std::string& fileName)
{
    buffer = ByteBuffer(LoadFileBytes(fileName));
}

void SaveToFile(const ByteBuffer& buffer, const std::string& fileName)
{
    SaveFileBytes(fileName, buffer.Data(), buffer.Size());
}

bool CreateNewFile(const std::string& path, const std::string& bytes, NewOwner owner)
{
    std::optional<Folder> folder = Folder::Open(FolderOfPath(path));
    if (!folder)
        throw Failure(FailureKind::File, path + ": " + backend::ErrorText(backend::NoFolderError()));
    const std::string name = NameOfPath(path);
    // Said at once, also in a folder where nothing new can be made.
    if (folder->Look(name))
        return false;
    try {
        return !folder
                    ->CreateNew(
                        bytes, [&](int attempt) { return attempt == 0 ? name : std::string(); }, owner)
                    .empty();
    } catch (const Failure& failure) {
        // Said of the file, not of its folder.
        const std::string prefix = folder->Path() + ": ";
        const std::string& message = failure.Message();
        throw Failure(FailureKind::File,
            path + ": " + (message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message));
    }
}

} // namespace kelvor
