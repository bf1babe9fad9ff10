#include "jobs/UnfinishedConversion.h"

#include "core//Failure.h"
#include "core/FileIo.h"
#include "core/RussianWords.h"
#include "core/System.h"
#include "images/FiscalReport.h"
#include "images/NewImage.h"
#include "images/NewImageLayout.h"
#include "jobs/FailureText.h"
#include "jobs/Journal.h"
#include "jobs/Transfers.h"

#include <algorithm>
#include <set>

namespace kelvor {

std::string UnfinishedConversionPath(const std::string& journalFolder)
{
    // Trailing separators are dropped so that "/data/journal//" and "/data/journal" both give
    // "/data/journal.unfinished", a name beside the folder and not in it. The size test leaves a
    // lone "/" as it is.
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
        try {
            return ReadSmallFile(path, kMarkerLimit, false);
        } catch (const FileRefused& refused) {
            // Each refusal becomes a short reason, which FindUnfinishedConversion puts after the
            // marker's path.
            switch (refused.What()) {
            case FileRefused::Kind::Link:
                throw Failure("это ссылка");
            case FileRefused::Kind::NotRegular:
                throw Failure("это не обычный файл");
            case FileRefused::Kind::TooLarge:
                throw Failure(refused.Size() == 0
                        ? std::string("он слишком велик")
                        : "он слишком велик (" + BytesText(std::size_t(refused.Size())) + ")");
            default:
                throw Failure(refused.Message());
            }
        }
    }

    // Why the marker's image cannot be written, "" when it can; the image is
    // loaded into image.
    std::string ImageProblem(
        const std::string& journalFolder, const UnfinishedConversion& marker, ByteBuffer& image)
    {
        // List answers an unreadable folder with no entries, so that case ends below as an image
        // that is not in the journal.
        const std::vector<JournalEntry> entries = Journal(journalFolder).List();
        const auto entry = std::find_if(entries.begin(), entries.end(),
            [&](const JournalEntry& e) { return e.path == marker.image || SameFile(e.path, marker.image); });
        // An equal path ends the search but is not enough: SameFile must confirm the match as
        // well.
        if (entry == entries.end() || !SameFile(entry->path, marker.image))
            return "образ " + marker.image + " — не запись журнала " + journalFolder;
        // A refused image is a kind of its own in JournalWhat, so it is turned away here too.
        if (entry->what != JournalWhat::Image || entry->cancelled || entry->failed)
            return "запись журнала " + marker.image + " — не образ для новой прошивки";
        if (entry->factoryNumber != marker.factoryNumber)
            return "образ " + marker.image + " сделан не для заводского номера "
                + (marker.factoryNumber.empty() ? std::string("(не указан)") : marker.factoryNumber);
        try {
            // From here on the caller's buffer may be filled although a later check fails: its
            // bytes count only when the answer is "".
            LoadFromFile(image, entry->path);
        } catch (const std::exception& failure) {
            return FailureText(failure, true);
        }
        if (image.Size() != new_image::kSize)
            return "образ " + marker.image + " не 65536 байт, а " + std::to_string(image.Size());
        if (const ReadResult<NewImage> read = ReadNewImage(image); !read)
            return "образ " + marker.image + " не читается как образ нового формата: " + read.Refused().why;
        // Catches an image that still reads well but has other bytes than when the marker was
        // written. The texts are compared exactly, so the marker must hold the digest as Sha256Hex
        // spells it.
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
    // Replaces the marker's name whole (a link planted there is replaced,
    // never written through).
    ReplaceAtomically(path, text, false);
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
    // A marker another user could have planted or changed (beside a journal
    // in /tmp) is offered to no one: it could name a write.
    if (const std::string why = UntrustedWhy(UnfinishedConversionPath(journalFolder)); !why.empty()) {
        conversion.unusable = "файл " + UnfinishedConversionPath(journalFolder) + " не прочитан: " + why;
        return conversion;
    }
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
    try {
        if (std::optional<Folder> folder = Folder::Open(FolderOfPath(path)))
            folder->Remove(NameOfPath(path));
    } catch (const Failure&) {
        // Kept: it is found, and said, at the next start.
    }
}

} // namespace kelvor
