#include "jobs/UnfinishedConversion.h"

#include "core/Failure.h"
#include "core/FileIo.h"
#include "core/RussianWords.h"
#include "images/FiscalReport.h"
#include "images/NewImage.h"
#include "images/NewImageLayout.h"
#include "jobs/Journal.h"
#include "jobs/Transfers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvor {

std::string UnfinishedConversionPath(const std::string& journalFolder)
{
    std::string folder = journalFolder;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return folder + ".unfinished";
}

std::string Sha256Hex(const ByteBuffer& bytes)
{
    return Sha256Text(bytes).toStdString();
}

namespace {

    // The marker is a few short lines: anything longer is no marker.
    constexpr std::size_t kMarkerLimit = 64 * 1024;

    // The marker's text; nothing when there is none. Never waits and never
    // follows a link: a FIFO, a folder, a device or a link is refused.
    std::optional<std::string> ReadMarker(const std::string& path)
    {
#ifndef _WIN32
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                return std::nullopt;
            throw Failure(errno == ELOOP ? "это ссылка" : std::string(std::strerror(errno)));
        }
        struct stat st { };
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw Failure("это не обычный файл");
        }
        if (std::size_t(st.st_size) > kMarkerLimit) {
            ::close(fd);
            throw Failure("он слишком велик (" + BytesText(std::size_t(st.st_size)) + ")");
        }
        std::string text;
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0 || text.size() + std::size_t(got) > kMarkerLimit) {
                const int error = got < 0 ? errno : 0;
                ::close(fd);
                if (got == 0)
                    return text;
                throw Failure(error != 0 ? std::string(std::strerror(error)) : "он слишком велик");
            }
            text.append(chunk, std::size_t(got));
        }
#else
        std::error_code error;
        const std::filesystem::path file(std::u8string(path.begin(), path.end()));
        if (!std::filesystem::exists(file, error))
            return std::nullopt;
        if (!std::filesystem::is_regular_file(file, error))
            throw Failure("это не обычный файл");
        if (std::filesystem::file_size(file, error) > kMarkerLimit)
            throw Failure("он слишком велик");
        const std::vector<std::uint8_t> bytes = LoadFileBytes(path);
        return std::string(bytes.begin(), bytes.end());
#endif
    }

    // Why the marker's image cannot be written, "" when it can; the image is
    // loaded into image.
    std::string ImageProblem(
        const std::string& journalFolder, const UnfinishedConversion& marker, ByteBuffer& image)
    {
        const std::vector<JournalEntry> entries = Journal(journalFolder).List();
        const auto entry = std::find_if(entries.begin(), entries.end(),
            [&](const JournalEntry& e) { return e.path == marker.image || SameFile(e.path, marker.image); });
        if (entry == entries.end() || !SameFile(entry->path, marker.image))
            return "образ " + marker.image + " — не запись журнала " + journalFolder;
        if (entry->what != JournalWhat::Image || entry->cancelled || entry->failed)
            return "запись журнала " + marker.image + " — не образ для новой прошивки";
        if (entry->factoryNumber != marker.factoryNumber)
            return "образ " + marker.image + " сделан не для заводского номера "
                + (marker.factoryNumber.empty() ? std::string("(не указан)") : marker.factoryNumber);
        try {
            LoadFromFile(image, entry->path);
        } catch (const std::exception& failure) {
            return FailureText(failure, true);
        }
        if (image.Size() != new_image::kSize)
            return "образ " + marker.image + " не 65536 байт, а " + std::to_string(image.Size());
        if (const ReadResult<NewImage> read = ReadNewImage(image); !read)
            return "образ " + marker.image + " не читается как образ нового формата: " + read.Refused().why;
        if (Sha256Hex(image) != marker.sha256)
            return "образ " + marker.image + " изменён после конвертации (SHA-256 не совпадает)";
        return {};
    }

} // namespace

void KeepUnfinishedConversion(const std::string& journalFolder, const UnfinishedConversion& conversion)
{
    const std::string text = "image=" + conversion.image + "\nfactory=" + conversion.factoryNumber
        + "\ntime=" + conversion.time + "\nsha256=" + conversion.sha256 + "\n";
    const std::string path = UnfinishedConversionPath(journalFolder);
#ifndef _WIN32
    // A new file of this process's own, replacing the marker's name (a link
    // planted there is replaced, never written through).
    const std::string temporary = path + ".new-" + std::to_string(::getpid());
    ::unlink(temporary.c_str()); // left by a killed run with this process id
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Failure(temporary + ": " + std::strerror(errno));
    std::size_t done = 0;
    int error = 0;
    while (done < text.size() && error == 0) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno != EINTR)
            error = errno;
        else if (put > 0)
            done += std::size_t(put);
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        throw Failure(path + ": " + std::strerror(error));
    }
#else
    SaveFileBytes(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
#endif
}

std::optional<UnfinishedConversion> FindUnfinishedConversion(
    const std::string& journalFolder, ByteBuffer* image)
{
    UnfinishedConversion conversion;
    std::optional<std::string> text;
    try {
        text = ReadMarker(UnfinishedConversionPath(journalFolder));
    } catch (const std::exception& failure) {
        conversion.unusable
            = "файл " + UnfinishedConversionPath(journalFolder) + " не прочитан: " + failure.what();
        return conversion;
    }
    if (!text)
        return std::nullopt;
    std::set<std::string> seen;
    std::size_t from = 0;
    while (from < text->size()) {
        std::size_t end = text->find('\n', from);
        if (end == std::string::npos)
            end = text->size();
        const std::string line = text->substr(from, end - from);
        from = end + 1;
        const auto equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        std::string* field = key == "image" ? &conversion.image
            : key == "factory"              ? &conversion.factoryNumber
            : key == "time"                 ? &conversion.time
            : key == "sha256"               ? &conversion.sha256
                                            : nullptr;
        if (field == nullptr || equals == std::string::npos || !seen.insert(key).second
            || std::any_of(value.begin(), value.end(),
                [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
            conversion.unusable = "файл " + UnfinishedConversionPath(journalFolder) + " испорчен";
            return conversion;
        }
        *field = value;
    }
    if (conversion.image.empty() || conversion.sha256.size() != 64) {
        conversion.unusable = "файл " + UnfinishedConversionPath(journalFolder)
            + (conversion.image.empty() ? " не называет образ" : " не хранит SHA-256 образа");
        return conversion;
    }
    ByteBuffer own;
    conversion.unusable = ImageProblem(journalFolder, conversion, image != nullptr ? *image : own);
    return conversion;
}

void ForgetUnfinishedConversion(const std::string& journalFolder)
{
    const std::string path = UnfinishedConversionPath(journalFolder);
    std::error_code error;
    std::filesystem::remove(std::filesystem::path(std::u8string(path.begin(), path.end())), error);
}

} // namespace kelvor
