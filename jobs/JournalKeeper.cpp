#include "jobs/JournalKeeper.h"

#include "jobs/FailureText.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>

namespace kelvor {

JournalKeeper::JournalKeeper(std::string folder, std::function<void(const std::string&)> warn,
    std::function<void(const std::string&)> notice)
    : journal_(std::move(folder))
    , warn_(std::move(warn))
    , notice_(std::move(notice))
{
}

std::string SkippedLinksText(const std::string& folder, const std::vector<std::string>& links)
{
    std::string text = "журнал пропускает ссылки, которых он не создавал: " + folder + ":";
    for (std::size_t i = 0; i < links.size(); ++i)
        text += (i == 0 ? " " : ", ") + links[i];
    return text;
}

std::string JournalCopyText(const std::string& path, KeptMemory what, bool sentence)
{
    const bool image = what == KeptMemory::Image;
    const std::string start
        = image ? (sentence ? "Образ" : "образ") : (sentence ? "Прочитанное" : "прочитанное");
    if (path.empty())
        return start + (image ? " не сохранён и в журнале" : " не сохранено и в журнале");
    const std::size_t slash = path.find_last_of("/\\");
    const std::optional<JournalEntry> entry
        = Journal::ParseName(slash == std::string::npos ? path : path.substr(slash + 1));
    const std::string number
        = entry && entry->sequence != 0 ? " (копия №" + std::to_string(entry->sequence) + ")" : std::string();
    return start + (image ? " сохранён в журнале" : " сохранено в журнале") + number + ": " + path;
}

std::string JournalKeeper::KeepOrSay(const ByteBuffer& bytes, MemoryObject object, JournalWhat what,
    bool cancelled, const std::string& factoryNumber) noexcept
{
    lastPath_.clear();
    try {
        lastPath_ = journal_.Record(bytes, object, what, cancelled, factoryNumber);
        // An empty answer means the entry was written.
        return {};
    } catch (const std::exception& failure) {
        try {
            return FailureText(failure, true);
        } catch (...) {
            // Making the text can itself throw, and an exception leaving a noexcept function would
            // end the program.
            return "журнал нельзя записать";
        }
    }
}

void JournalKeeper::Keep(const ByteBuffer& bytes, MemoryObject object, JournalWhat what, bool cancelled,
    const std::string& factoryNumber, bool failed, bool disagreeing) noexcept
{
    lastPath_.clear();
    try {
        lastPath_ = journal_.Record(bytes, object, what, cancelled, factoryNumber,
            std::chrono::system_clock::now(), failed, disagreeing);
    } catch (const std::exception& failure) {
        if (warned_ || !warn_)
            return;
        warned_ = true;
        try {
            warn_(FailureText(failure, true));
        } catch (...) {
        }
        return;
    }
    if (noticed_ || journal_.SkippedLinks().empty())
        return;
    noticed_ = true;
    try {
        const std::string text = SkippedLinksText(journal_.Folder(), journal_.SkippedLinks());
        if (notice_)
            notice_(text);
        else
            std::fprintf(stderr, "kelvor: %s\n", text.c_str());
    } catch (...) {
    }
}

} // namespace kelvor
