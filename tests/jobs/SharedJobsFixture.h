// What the tests of the shared jobs have in common: files read whole, an old
// fiscal memory the reader accepts, a folder of their own, a register in
// memory and the jobs over it.
#pragma once

// The jobs the window and the command line share, the journal under them and
// the settings store, with a register of the test's own.
#include "core/Failure.h"
#include "core/Numbers.h"
#include "jobs/Jobs.h"
#include "jobs/Settings.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kelvor::jobs_test {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

inline Bytes FileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline std::string FileText(const fs::path& file)
{
    const Bytes bytes = FileBytes(file);
    return std::string(bytes.begin(), bytes.end());
}

// An old fiscal memory the reader accepts: format 7, the factory number, no
// records.
inline Bytes OldDumpBytes()
{
    Bytes dump(2075 + 3000 * 10, 0xFF);
    dump[0] = 7;
    const std::string serial = "004810273645";
    std::copy(serial.begin(), serial.end(), dump.begin() + 1);
    return dump;
}

class TempFolder {
public:
    TempFolder()
    {
        char pattern[] = "/tmp/kelvor-jobs-test.XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// A register in memory: reads give its memory, writes replace it; each
// transfer can be made to fail or to be cancelled.
class FakeRegister final : public Exchange {
public:
    Bytes memory;
    std::vector<std::string> devices;
    bool failRead = false, cancelRead = false, cancelWrite = false, corruptAfterWrite = false;
    // Fail after this many bytes of a read or write have gone (a block's
    // error status, silence, a hang-up); 0: never.
    std::size_t failReadAfter = 0, failWriteAfter = 0;
    int reads = 0, writes = 0;
    std::function<void()> fail; // every transfer first, when set
    // What the line makes of read n (from 1): its bytes as received, when set.
    std::function<void(Bytes&, int)> noise;
    std::vector<std::string> statuses; // of every read's progress window
    int readBacks = 0; // reads in a window guarded as a write's

    TransferResult ReadDump(const std::string& device, int, MemoryObject, ByteBuffer& buffer) override
    {
        devices.push_back(device);
        ++reads;
        if (fail)
            fail();
        if (failRead)
            throw Failure(FailureKind::NoAnswer, kNoConnection);
        buffer.Clear();
        if (failReadAfter != 0) {
            buffer.Append(memory.data(), failReadAfter);
            throw Failure(FailureKind::RegisterStatus, "Ошибка обмена с ККМ 21!");
        }
        Bytes received(memory.begin(),
            memory.begin()
                + std::ptrdiff_t(cancelRead ? std::min<std::size_t>(64, memory.size()) : memory.size()));
        if (noise)
            noise(received, reads);
        buffer.Append(received.data(), received.size());
        return cancelRead ? TransferResult::Cancelled : TransferResult::Completed;
    }
    TransferResult ReadDumpAs(const std::string& device, int baud, MemoryObject object, ByteBuffer& buffer,
        const std::string& status) override
    {
        statuses.push_back(status);
        return ReadDump(device, baud, object, buffer);
    }
    TransferResult ReadBack(
        const std::string& device, int baud, MemoryObject object, ByteBuffer& buffer) override
    {
        ++readBacks;
        return ReadDump(device, baud, object, buffer);
    }
    TransferResult WriteDump(const std::string& device, int, MemoryObject, ByteBuffer& buffer) override
    {
        devices.push_back(device);
        ++writes;
        if (fail)
            fail();
        if (failWriteAfter != 0) {
            std::copy(buffer.Data(), buffer.Data() + failWriteAfter, memory.begin());
            buffer.SetPosition(failWriteAfter);
            throw Failure(FailureKind::NoAnswer, kNoConnection);
        }
        const std::size_t count = cancelWrite ? 32 : buffer.Size();
        std::copy(buffer.Data(), buffer.Data() + count, memory.begin());
        if (corruptAfterWrite)
            memory[5] ^= 1;
        return cancelWrite ? TransferResult::Cancelled : TransferResult::Completed;
    }
};

class SharedJobs : public ::testing::Test {
protected:
    TempFolder temp;
    FakeRegister reg;
    std::vector<std::string> warnings;
    JournalKeeper keeper { (temp.Path() / "journal").string(),
        [this](const std::string& reason) { warnings.push_back(reason); } };
    JobContext Jobs() { return { reg, &keeper }; }
    std::vector<JournalEntry> Entries() const { return keeper.GetJournal().List(); }
};

} // namespace kelvor::jobs_test
