// The file layer under LoadFromFile and SaveToFile, against the kinds of
// names a careful tester tries: regular files, missing names, folders,
// devices, FIFOs with and without a partner, oversized inputs, links, modes,
// the longest names, read-only folders and a full disk. One suite for both
// systems: the cases both have run with the system as their parameter (what
// differs between them is in a System); the rest exist on POSIX only.
#include "core/ByteBuffer.h"
#include "core/Failure.h"
#include "core/FileIo.h"
#include "core/System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#ifndef _WIN32
#include "AsNobody.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifdef __linux__
#include "FailingCreates.h"
#include "Traced.h"

#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <sys/syscall.h>
#endif

namespace kelvor {
namespace {

    namespace fs = std::filesystem;
    using Bytes = std::vector<std::uint8_t>;
    using namespace std::chrono_literals;

    // What the shared cases expect of the system they run on.
    struct System {
        const char* name;
        // The reason for a missing file; nullptr where it is worded
        // differently from one version of the system to another (Windows,
        // wine): any reason then.
        const char* missingFile;
    };

    void PrintTo(const System& system, std::ostream* out)
    {
        *out << system.name;
    }

#ifdef _WIN32
    constexpr System kThisSystem { "Windows", nullptr };
#else
    constexpr System kThisSystem { "POSIX", "No such file or directory" };
#endif

    Bytes Pattern(std::size_t size)
    {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        return bytes;
    }

    // File names reach the file layer as UTF-8 bytes (on Windows too, where
    // path::string() would give the ANSI code page).
    std::string Utf8(const fs::path& path)
    {
        const auto u8 = path.u8string();
        return std::string(u8.begin(), u8.end());
    }

    void WriteFile(const fs::path& path, const Bytes& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    Bytes ReadFile(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::vector<std::string> Listing(const fs::path& dir)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(Utf8(entry.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }

    struct Outcome {
        bool failed = false;
        std::string message;
        std::string reason;
        Bytes bytes;
        bool file = false; // a failure said to be of a file (FailureKind::File)
    };

    // Runs a load or save on a thread of its own: a call that hangs fails the
    // test after a few seconds, and unblock() then lets it end.
    Outcome Run(const std::function<Bytes()>& action, const std::function<void()>& unblock = {})
    {
        std::packaged_task<Outcome()> task([&action] {
            Outcome outcome;
            try {
                outcome.bytes = action();
            } catch (const Failure& failure) {
                outcome.failed = true;
                outcome.message = failure.Message();
                outcome.reason = failure.Reason();
                outcome.file = failure.Kind() == FailureKind::File;
            }
            return outcome;
        });
        auto result = task.get_future();
        std::thread thread(std::move(task));
        if (result.wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << "the call hangs";
            if (unblock)
                unblock();
        }
        thread.join();
        return result.get();
    }

    Outcome Load(const std::string& name, const std::function<void()>& unblock = {})
    {
        return Run([&] { return LoadFileBytes(name); }, unblock);
    }

    Outcome Save(const std::string& name, const Bytes& bytes, const std::function<void()>& unblock = {})
    {
        return Run(
            [&] {
                SaveFileBytes(name, bytes.data(), bytes.size());
                return Bytes {};
            },
            unblock);
    }

    class FileIo : public ::testing::Test {
    protected:
        void SetUp() override
        {
#ifndef _WIN32
            oldMask = ::umask(022);
            const std::string process = std::to_string(::getpid());
#else
            const std::string process = std::to_string(::testing::UnitTest::GetInstance()->random_seed());
#endif
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            std::string name = test->name(); // "Case/ThisSystem" for the shared ones
            std::replace(name.begin(), name.end(), '/', '-');
            dir = fs::temp_directory_path() / ("kelvor-fileio-" + process + "-" + name);
            fs::remove_all(dir);
            fs::create_directories(dir);
        }
        void TearDown() override
        {
            std::error_code ignored;
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
            fs::remove_all(dir, ignored);
#ifndef _WIN32
            ::umask(oldMask);
#endif
        }
        std::string In(const std::string& name) const
        {
            return Utf8(dir / fs::path(std::u8string(name.begin(), name.end())));
        }

        fs::path dir;
#ifndef _WIN32
        mode_t oldMask = 022;
#endif
    };

    // The cases both systems have.
    class Shared : public FileIo, public ::testing::WithParamInterface<System> { };

    INSTANTIATE_TEST_SUITE_P(ThisSystem, Shared, ::testing::Values(kThisSystem),
        [](const ::testing::TestParamInfo<System>& info) { return std::string(info.param.name); });

    // New, then replaced by a shorter content: a plain name, a Cyrillic one,
    // and one whose last part leaves no room for a temporary name made of it
    // (on Windows the whole path is also longer than MAX_PATH).
    TEST_P(Shared, SavesNewAndReplacedFilesUnderEveryKindOfName)
    {
        const Bytes data = Pattern(4096 + 3);
        const std::vector<std::string> names = { In("dump.fp"), In("дамп.fp"), In(std::string(254, 'd')) };
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            for (int round = 0; round < 2; ++round) {
                const Bytes content(data.begin(), data.end() - round);
                const Outcome saved = Save(name, content);
                EXPECT_FALSE(saved.failed) << saved.message << ": " << saved.reason;
                const Outcome loaded = Load(name);
                EXPECT_FALSE(loaded.failed) << loaded.message << ": " << loaded.reason;
                EXPECT_EQ(loaded.bytes, content);
            }
        }
        EXPECT_EQ(Listing(dir).size(), names.size()) << "no temporary file left behind";
    }

    TEST_P(Shared, FoldersMissingNamesAndOversizedInputsFailWithTheName)
    {
        const Bytes data = Pattern(100);
        fs::create_directory(dir / "folder");
        WriteFile(dir / "big.fp", {});
        fs::resize_file(dir / "big.fp", kMaxFileSize + 1);
        const auto before = Listing(dir);

        const Outcome folderLoad = Load(In("folder"));
        EXPECT_EQ(folderLoad.message, "Cannot open file " + In("folder"));
        EXPECT_TRUE(folderLoad.file);
        EXPECT_EQ(folderLoad.reason, "Is a directory");
        const Outcome folderSave = Save(In("folder"), data);
        EXPECT_EQ(folderSave.message, "Cannot create file " + In("folder"));
        EXPECT_TRUE(folderSave.file);
        EXPECT_EQ(folderSave.reason, "Is a directory");

        const Outcome missing = Load(In("нет.fp"));
        EXPECT_EQ(missing.message, "Cannot open file " + In("нет.fp"));
        EXPECT_TRUE(missing.file);
        if (GetParam().missingFile != nullptr) {
            EXPECT_EQ(missing.reason, GetParam().missingFile);
        } else {
            EXPECT_FALSE(missing.reason.empty());
        }
        const std::string inMissingFolder = Utf8(dir / "no" / "such.fp");
        const Outcome noFolder = Save(inMissingFolder, data);
        EXPECT_EQ(noFolder.message, "Cannot create file " + inMissingFolder);
        EXPECT_FALSE(noFolder.reason.empty());

        const Outcome big = Load(In("big.fp"));
        EXPECT_EQ(big.message, "Cannot open file " + In("big.fp"));
        EXPECT_EQ(big.reason, "файл больше 16 МиБ");
        EXPECT_EQ(Listing(dir), before) << "nothing created, removed or left behind";
    }

    TEST_P(Shared, SameFileTellsTwoSpellingsOfOneFileFromTwoFiles)
    {
        WriteFile(dir / "a.fp", Pattern(3));
        WriteFile(dir / "b.fp", Pattern(3)); // same content, another file
        fs::create_directory(dir / "sub");
        const std::string up = Utf8(dir / "sub" / ".." / "a.fp");

        EXPECT_TRUE(SameFile(In("a.fp"), In("a.fp")));
        EXPECT_TRUE(SameFile(In("a.fp"), up));
        EXPECT_TRUE(SameFile(In("a.fp"), Utf8(dir / "." / "a.fp")));
        EXPECT_FALSE(SameFile(In("a.fp"), In("b.fp")));
        EXPECT_FALSE(SameFile(In("a.fp"), In("missing.fp")));
        EXPECT_FALSE(SameFile(In("missing.fp"), In("missing.fp")));
        EXPECT_FALSE(SameFile("", In("a.fp")));
    }

    TEST_P(Shared, ByteBufferRoundTripReplacesTheWholeFile)
    {
        WriteFile(dir / fs::path(u8"дамп.fp"), Bytes(100, 'x'));
        const ByteBuffer buffer(Bytes { 0, 1, 2, 0xFF });
        SaveToFile(buffer, In("дамп.fp"));
        EXPECT_EQ(ReadFile(dir / fs::path(u8"дамп.fp")), buffer.Bytes());
        ByteBuffer loaded(Bytes { 7, 7, 7, 7, 7 });
        loaded.SetPosition(3);
        LoadFromFile(loaded, In("дамп.fp"));
        EXPECT_EQ(loaded.Bytes(), buffer.Bytes());
        EXPECT_EQ(loaded.Position(), 0u);
        EXPECT_EQ(Listing(dir), std::vector<std::string> { "дамп.fp" });
    }

    TEST_P(Shared, ByteBufferCarriesTheReasonAndKeepsItsBytesOnFailure)
    {
        fs::create_directory(In("folder"));
        ByteBuffer buffer(Pattern(9));
        buffer.SetPosition(4);
        try {
            LoadFromFile(buffer, In("folder"));
            ADD_FAILURE() << "loaded a folder";
        } catch (const Failure& failure) {
            EXPECT_STREQ(failure.what(), ("Cannot open file " + In("folder")).c_str());
            EXPECT_EQ(failure.Reason(), "Is a directory");
        }
        EXPECT_EQ(buffer.Bytes(), Pattern(9));
        EXPECT_EQ(buffer.Position(), 4u);
        try {
            SaveToFile(buffer, In("folder"));
            ADD_FAILURE() << "saved over a folder";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.Message(), "Cannot create file " + In("folder"));
            EXPECT_EQ(failure.Reason(), "Is a directory");
        }
    }

#ifndef _WIN32

    // Opening a FIFO for the other direction, non-blocking, and closing it
    // again ends a call that waits on it.
    std::function<void()> Poke(const fs::path& fifo, int flags)
    {
        return [fifo, flags] {
            const int fd = ::open(fifo.c_str(), flags | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        };
    }

    // What this process has read so far through read calls (all threads).
    std::uint64_t CharactersRead()
    {
        std::ifstream io("/proc/self/io");
        std::string key;
        std::uint64_t value = 0;
        while (io >> key >> value)
            if (key == "rchar:")
                return value;
        return 0;
    }

    TEST_F(FileIo, LoadTakesFilesFifosAndCharacterDevicesUpTo16MiBAndRefusesTheRest)
    {
        const Bytes dump = Pattern(65536);
        WriteFile(In("dump.fp"), dump);
        WriteFile(In("empty.fp"), {});
        fs::create_symlink("dump.fp", In("link.fp"));
        fs::create_directory(In("folder"));
        {
            std::ofstream(In("exact.fp")).close();
            fs::resize_file(In("exact.fp"), kMaxFileSize);
            std::ofstream(In("sparse.fp")).close();
            fs::resize_file(In("sparse.fp"), std::uintmax_t { 2 } << 30); // 2 GiB, no blocks
        }
        ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0);

        const struct {
            const char* name;
            std::string path;
            std::optional<Bytes> bytes; // else the failure's reason below
            const char* reason;
        } cases[] = {
            { "regular file", In("dump.fp"), dump, "" },
            { "empty file", In("empty.fp"), Bytes {}, "" },
            { "symbolic link", In("link.fp"), dump, "" },
            { "exactly 16 MiB", In("exact.fp"), Bytes(kMaxFileSize, 0), "" },
            { "missing", In("нет.fp"), std::nullopt, "No such file or directory" },
            { "empty name", "", std::nullopt, "No such file or directory" },
            { "directory", In("folder"), std::nullopt, "Is a directory" },
            { "directory through its name with a slash", In("folder") + "/", std::nullopt, "Is a directory" },
            { "2 GiB sparse file", In("sparse.fp"), std::nullopt, "файл больше 16 МиБ" },
            { "endless device /dev/zero", "/dev/zero", std::nullopt, "файл больше 16 МиБ" },
            { "empty device /dev/null", "/dev/null", Bytes {}, "" },
            { "FIFO without a writer", In("fifo"), std::nullopt, "в FIFO не пишет ни одна программа" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::uint64_t readBefore = CharactersRead();
            const Outcome outcome = Load(c.path, Poke(In("fifo"), O_WRONLY));
            if (c.bytes) {
                EXPECT_FALSE(outcome.failed) << outcome.message << ": " << outcome.reason;
                EXPECT_TRUE(outcome.bytes == *c.bytes) << outcome.bytes.size() << " bytes";
            } else {
                EXPECT_TRUE(outcome.failed);
                EXPECT_EQ(outcome.message, "Cannot open file " + c.path);
                EXPECT_EQ(outcome.reason, c.reason);
                // Refused at once or after 16 MiB, never after the whole input.
                EXPECT_LE(CharactersRead() - readBefore, kMaxFileSize + 2 * 65536);
            }
        }
    }

    TEST_F(FileIo, LoadReadsAFifoUntilItsWriterClosesIt)
    {
        ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0);
        // This end counts as a writer until the thread closes it, later than
        // the load has begun to wait.
        const int writer = ::open(In("fifo").c_str(), O_RDWR);
        ASSERT_GE(writer, 0);
        const Bytes first = Pattern(1000);
        ASSERT_EQ(::write(writer, first.data(), first.size()), 1000);
        std::thread late([writer] {
            std::this_thread::sleep_for(200ms);
            const std::uint8_t tail[3] = { 1, 2, 3 };
            (void)!::write(writer, tail, 3);
            ::close(writer);
        });
        const Outcome outcome = Load(In("fifo"));
        late.join();
        EXPECT_FALSE(outcome.failed) << outcome.reason;
        Bytes expected = first;
        expected.insert(expected.end(), { 1, 2, 3 });
        EXPECT_EQ(outcome.bytes, expected);
    }

    TEST_F(FileIo, SaveReplacesFilesAtomicallyWritesDevicesInPlaceAndRefusesFolders)
    {
        const Bytes old = Pattern(100);
        const Bytes data = Pattern(4096 + 5);
        const std::string longName(254, 'd');
        struct Case {
            const char* name;
            std::string path; // what SaveFileBytes is given
            std::function<void()> prepare;
            std::string written; // where the bytes must land; "" for a failure
            fs::file_type type; // of what is written, afterwards
            fs::perms mode;
            std::string reason; // for a failure
        };
        const auto perms = [](unsigned m) { return static_cast<fs::perms>(m); };
        const Case cases[] = {
            // A new file holds a memory: private, whatever the umask allows.
            { "new file", In("new.fp"), [] {}, In("new.fp"), fs::file_type::regular, perms(0600), "" },
            { "replaced private dump keeps mode 0600", In("secret.fp"),
                [&] {
                    WriteFile(In("secret.fp"), old);
                    fs::permissions(In("secret.fp"), perms(0600));
                },
                In("secret.fp"), fs::file_type::regular, perms(0600), "" },
            { "replaced file keeps mode 0640", In("group.fp"),
                [&] {
                    WriteFile(In("group.fp"), old);
                    fs::permissions(In("group.fp"), perms(0640));
                },
                In("group.fp"), fs::file_type::regular, perms(0640), "" },
            { "symbolic link: the target is replaced", In("link.fp"),
                [&] {
                    fs::create_directory(In("sub"));
                    WriteFile(In("sub/target.fp"), old);
                    fs::permissions(In("sub/target.fp"), perms(0600));
                    fs::create_symlink("sub/target.fp", In("link.fp"));
                },
                In("sub/target.fp"), fs::file_type::regular, perms(0600), "" },
            // A link to nothing is never created through, even one's own.
            { "link to a link to nothing", In("link2.fp"),
                [&] {
                    fs::create_symlink("link1.fp", In("link2.fp"));
                    fs::create_symlink(dir / "created.fp", In("link1.fp"));
                },
                "", fs::file_type::none, {},
                "ссылка " + In("link2.fp") + " ведёт к несуществующему файлу " + In("created.fp")
                    + ": по ней файл не создаём, удалите её (rm " + In("link2.fp") + ")" },
            { "254-character name, new", In(longName), [] {}, In(longName), fs::file_type::regular,
                perms(0600), "" },
            { "254-character name, replaced, keeps mode 0640", In(longName),
                [&] { fs::permissions(In(longName), perms(0640)); }, In(longName), fs::file_type::regular,
                perms(0640), "" },
            { "name in the current folder", "kelvor-fileio-relative.fp", [] {}, "kelvor-fileio-relative.fp",
                fs::file_type::regular, perms(0600), "" },
            { "256-character name", In(std::string(256, 'e')), [] {}, "", fs::file_type::none, {},
                "File name too long" },
            { "folder", In("folder"), [&] { fs::create_directory(In("folder")); }, "", fs::file_type::none,
                {}, "Is a directory" },
            { "missing folder", In("no/such.fp"), [] {}, "", fs::file_type::none, {},
                "No such file or directory" },
            { "under a file", In("plain/x.fp"), [&] { WriteFile(In("plain"), old); }, "", fs::file_type::none,
                {}, "Not a directory" },
            { "empty name", "", [] {}, "", fs::file_type::none, {}, "No such file or directory" },
            // Would be saved under another name once taken as UTF-8.
            { "name that is not UTF-8", In("\xff\xfe.fp"), [] {}, "", fs::file_type::none, {},
                "Invalid or incomplete multibyte or wide character" },
            { "FIFO without a reader", In("fifo"), [&] { ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0); },
                "", fs::file_type::none, {}, "FIFO не читает ни одна программа" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Never a save outside this test's own folder (or the current
            // one): a fault here could replace a device of the system.
            ASSERT_NE(c.path.rfind("/dev", 0), 0u);
            c.prepare();
            const auto before = Listing(dir);
            const Outcome outcome = Save(c.path, data, Poke(In("fifo"), O_RDONLY));
            if (c.written.empty()) {
                EXPECT_TRUE(outcome.failed);
                EXPECT_EQ(outcome.message, "Cannot create file " + c.path);
                EXPECT_EQ(outcome.reason, c.reason);
                EXPECT_EQ(Listing(dir), before) << "nothing created, removed or left behind";
                if (c.path == In("fifo")) {
                    EXPECT_TRUE(fs::is_fifo(c.path));
                }
                continue;
            }
            EXPECT_FALSE(outcome.failed) << outcome.message << ": " << outcome.reason;
            const auto status = fs::symlink_status(c.written);
            EXPECT_EQ(status.type(), c.type);
            if (c.type == fs::file_type::regular) {
                EXPECT_EQ(status.permissions(), c.mode);
                EXPECT_EQ(ReadFile(c.written), data);
            }
            if (c.path != c.written) {
                EXPECT_TRUE(fs::is_symlink(c.path)) << "the link stays a link";
            }
            if (c.path.front() != '/')
                fs::remove(c.path);
            // No temporary file is left beside the name: neither a short
            // one nor QSaveFile's, the name and seven characters.
            const auto names = Listing(dir);
            for (const auto& name : names) {
                EXPECT_EQ(name.find(".kelvor-"), std::string::npos) << name;
                for (const auto& other : names)
                    EXPECT_FALSE(name.size() == other.size() + 7 && name.rfind(other + ".", 0) == 0) << name;
            }
        }
    }

    TEST_F(FileIo, ReplacingGoesThroughANewFileSoAnOpenReaderKeepsTheOldContent)
    {
        const Bytes old = Pattern(300);
        WriteFile(In("dump.fp"), old);
        std::ifstream reader(In("dump.fp"), std::ios::binary); // opened before the save
        const Bytes data = Pattern(10);
        SaveFileBytes(In("dump.fp"), data.data(), data.size());
        EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>()), old);
        EXPECT_EQ(ReadFile(In("dump.fp")), data);
        EXPECT_EQ(Listing(dir), std::vector<std::string> { "dump.fp" });
    }

    TEST_F(FileIo, SaveIntoAFifoWithAReaderWritesThroughIt)
    {
        ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0);
        const Bytes data = Pattern(200000); // more than the pipe holds: the save waits for the reader
        std::promise<Bytes> received;
        std::thread reader([&] {
            const int fd = ::open(In("fifo").c_str(), O_RDONLY); // waits for the writer
            Bytes got;
            std::uint8_t chunk[4096];
            ssize_t n;
            while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
                got.insert(got.end(), chunk, chunk + n);
            ::close(fd);
            received.set_value(got);
        });
        // The reader must be waiting in open before the save looks for it.
        Outcome outcome;
        for (int i = 0; i < 100; ++i) {
            outcome = Save(In("fifo"), data);
            if (!outcome.failed)
                break;
            std::this_thread::sleep_for(20ms);
        }
        if (outcome.failed)
            Poke(In("fifo"), O_WRONLY)();
        reader.join();
        EXPECT_FALSE(outcome.failed) << outcome.reason;
        EXPECT_EQ(received.get_future().get(), data);
        EXPECT_TRUE(fs::is_fifo(In("fifo")));
    }

    TEST_F(FileIo, SaveIntoAFifoWhoseReaderGoesAwayFailsAndTheProgramLivesOn)
    {
        ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0);
        // The reader takes a little and leaves; the rest of the save meets a
        // pipe with no reader, which would raise SIGPIPE and end this program.
        std::thread reader([&] {
            const int fd = ::open(In("fifo").c_str(), O_RDONLY);
            std::uint8_t chunk[1000];
            (void)!::read(fd, chunk, sizeof chunk);
            ::close(fd);
        });
        const Bytes data = Pattern(1 << 20);
        Outcome outcome;
        for (int i = 0; i < 100; ++i) {
            outcome = Save(In("fifo"), data);
            if (outcome.reason != "FIFO не читает ни одна программа")
                break;
            std::this_thread::sleep_for(20ms);
        }
        reader.join();
        EXPECT_EQ(outcome.message, "Cannot create file " + In("fifo"));
        EXPECT_EQ(outcome.reason, "Broken pipe");
        sigset_t pending;
        sigemptyset(&pending);
        ASSERT_EQ(::sigpending(&pending), 0);
        EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no SIGPIPE left waiting";
    }

    // A change of owner clears the set-user-id bit, and the set-group-id bit
    // of a file its group may run (the kernel keeps 02640's): the replaced
    // file gets its owner first and its whole mode after.
    TEST_F(FileIo, ReplacedFileKeepsItsOwnerAndModeWhenRunAsRoot)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can give a file to another owner";
        const auto octal = [](unsigned mode) {
            char text[8];
            std::snprintf(text, sizeof text, "%05o", mode);
            return std::string(text);
        };
        const unsigned modes[] = { 02640, 04755, 02750 };
        for (const unsigned mode : modes) {
            SCOPED_TRACE(octal(mode));
            const std::string target = In("theirs" + octal(mode) + ".fp");
            WriteFile(target, Pattern(5));
            ASSERT_EQ(::chown(target.c_str(), 4321, 8765), 0);
            ASSERT_EQ(::chmod(target.c_str(), mode), 0);
            const Bytes data = Pattern(64);
            SaveFileBytes(target, data.data(), data.size());
            struct stat st { };
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 4321u);
            EXPECT_EQ(st.st_gid, 8765u);
            EXPECT_EQ(octal(st.st_mode & 07777), octal(mode));
            EXPECT_EQ(ReadFile(target), data);
        }
    }

    // Device nodes made here, where the system allows it: a test cannot rely
    // on what /dev holds in a container.
    TEST_F(FileIo, DeviceNodesAreReadToTheLimitAndWrittenInPlace)
    {
        const struct {
            const char* name;
            unsigned minor;
        } nodes[] = { { "null", 3 }, { "zero", 5 }, { "full", 7 } };
        for (const auto& node : nodes) {
            if (::mknod(In(node.name).c_str(), S_IFCHR | 0666, makedev(1, node.minor)) != 0)
                GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
            const int fd = ::open(In(node.name).c_str(), O_RDWR);
            if (fd < 0)
                GTEST_SKIP() << "device nodes cannot be used in " << dir << ": " << std::strerror(errno);
            ::close(fd);
        }
        EXPECT_FALSE(Load(In("null")).failed);
        EXPECT_EQ(Load(In("zero")).reason, "файл больше 16 МиБ");

        const Bytes data = Pattern(1000);
        EXPECT_FALSE(Save(In("null"), data).failed);
        const Outcome full = Save(In("full"), data);
        EXPECT_EQ(full.message, "Cannot create file " + In("full"));
        EXPECT_EQ(full.reason, "No space left on device");
        for (const char* name : { "null", "full" })
            EXPECT_TRUE(fs::is_character_file(In(name))) << name << " is still a device";
        EXPECT_EQ(Listing(dir), (std::vector<std::string> { "full", "null", "zero" }));
    }

    // A folder the saving user may not write to. As root the check runs in a
    // child process that has become the user nobody.
    TEST_F(FileIo, ReadOnlyFolderRefusesTheSaveAndKeepsTheFile)
    {
        fs::create_directory(In("ro"));
        const Bytes old = Pattern(50);
        WriteFile(In("ro/dump.fp"), old);
        fs::permissions(In("ro/dump.fp"), fs::perms(0666)); // the file itself is writable
        fs::permissions(In("ro"), fs::perms(0555));
        const Bytes data = Pattern(70);
        const std::string target = In("ro/dump.fp");

        std::string reason;
        if (::geteuid() != 0) {
            reason = Save(target, data).reason;
        } else {
            const std::optional<std::string> text = test::AsNobody([&] {
                try {
                    SaveFileBytes(target, data.data(), data.size());
                    return std::string("saved");
                } catch (const Failure& failure) {
                    return failure.Message() + "|" + failure.Reason();
                }
            });
            if (!text)
                GTEST_SKIP() << "cannot become the user nobody here";
            reason = *text;
            ASSERT_EQ(reason.substr(0, reason.find('|')), "Cannot create file " + target);
            reason = reason.substr(reason.find('|') + 1);
        }
        EXPECT_EQ(reason, "Permission denied");
        EXPECT_EQ(ReadFile(target), old);
        EXPECT_EQ(Listing(In("ro")), std::vector<std::string> { "dump.fp" });
    }

    // A full disk: a small tmpfs mounted over a folder, where mounting is
    // allowed (root outside a locked-down container).
    TEST_F(FileIo, FullDiskFailsTheSaveAndKeepsTheFile)
    {
        fs::create_directory(In("small"));
        if (::mount("kelvor-test", In("small").c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
        struct Unmount {
            std::string path;
            ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
        } unmount { In("small") };

        const Bytes old = Pattern(16 * 1024);
        WriteFile(In("small/dump.fp"), old);
        const Bytes data = Pattern(256 * 1024);
        const Outcome outcome = Save(In("small/dump.fp"), data);
        EXPECT_EQ(outcome.message, "Cannot create file " + In("small/dump.fp"));
        EXPECT_EQ(outcome.reason, "No space left on device");
        EXPECT_EQ(ReadFile(In("small/dump.fp")), old);
        EXPECT_EQ(Listing(In("small")), std::vector<std::string> { "dump.fp" });

        // What fits is written.
        const Bytes fits = Pattern(20 * 1024);
        EXPECT_FALSE(Save(In("small/dump.fp"), fits).failed);
        EXPECT_EQ(ReadFile(In("small/dump.fp")), fits);
    }

    TEST_F(FileIo, SameFileFollowsLinksAndSpellings)
    {
        WriteFile(In("a.fp"), Pattern(3));
        WriteFile(In("b.fp"), Pattern(3)); // same content, another file
        fs::create_symlink("a.fp", In("soft.fp"));
        fs::create_hard_link(In("a.fp"), In("hard.fp"));
        fs::create_directory(In("sub"));

        EXPECT_TRUE(SameFile(In("a.fp"), In("a.fp")));
        EXPECT_TRUE(SameFile(In("a.fp"), In("sub/../a.fp")));
        EXPECT_TRUE(SameFile(In("a.fp"), (dir / "." / "a.fp").string()));
        EXPECT_TRUE(SameFile(In("soft.fp"), In("a.fp")));
        EXPECT_TRUE(SameFile(In("a.fp"), In("hard.fp")));
        EXPECT_FALSE(SameFile(In("a.fp"), In("b.fp")));
        EXPECT_FALSE(SameFile(In("a.fp"), In("missing.fp")));
        EXPECT_FALSE(SameFile(In("missing.fp"), In("missing.fp")));
        EXPECT_FALSE(SameFile("", In("a.fp")));
    }

    // No other user can read a memory while it is saved, whatever the umask:
    // a new file is 0600 from its creation, a replaced one gets its own mode
    // back before it takes the name, and nothing else is left in the folder.
    TEST_F(FileIo, SavesArePrivateWhateverTheUmask)
    {
        ::umask(0);
        const Bytes data = Pattern(300);
        WriteFile(In("shared.fp"), Pattern(10));
        ASSERT_EQ(::chmod(In("shared.fp").c_str(), 0664), 0);
        WriteFile(In("readonly.fp"), Pattern(10));
        ASSERT_EQ(::chmod(In("readonly.fp").c_str(), 0400), 0);
        const struct {
            const char* name;
            unsigned mode;
        } cases[] = { { "fresh.fp", 0600 }, { "shared.fp", 0664 }, { "readonly.fp", 0400 } };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.mode == 0400 && ::geteuid() != 0)
                continue; // only root may write it: a user is refused (below)
            const Outcome outcome = Save(In(c.name), data);
            ASSERT_FALSE(outcome.failed) << outcome.message << ": " << outcome.reason;
            struct stat st { };
            ASSERT_EQ(::stat(In(c.name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_EQ(ReadFile(In(c.name)), data);
        }
        EXPECT_EQ(Listing(dir), (std::vector<std::string> { "fresh.fp", "readonly.fp", "shared.fp" }));
        EXPECT_EQ(::umask(022), 0u) << "the umask of the program is as it was";
    }

#ifdef __linux__
    // A save whose data cannot be flushed to disk is a failure, and the file
    // under the name stays as it was: a new name, a replaced file, and one
    // saved under a short name and renamed.
    TEST_F(FileIo, AFailedFlushToDiskFailsTheSaveAndKeepsTheFile)
    {
        const Bytes old = Pattern(100);
        const Bytes data = Pattern(4096 + 9);
        const std::string longName(254, 'f');
        WriteFile(In("dump.fp"), old);
        WriteFile(In(longName), old);
        const struct {
            const char* name;
            std::string path;
            std::optional<Bytes> before; // nothing: no file under the name
        } cases[] = {
            { "new file", In("new.fp"), std::nullopt },
            { "replaced file", In("dump.fp"), old },
            { "254-character name, replaced", In(longName), old },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const auto before = Listing(dir);
            failSyncs = true;
            const Outcome outcome = Save(c.path, data);
            failSyncs = false;
            EXPECT_TRUE(outcome.failed) << "a save that never reached the disk reported success";
            EXPECT_EQ(outcome.message, "Cannot create file " + c.path);
            EXPECT_EQ(outcome.reason, "Input/output error");
            if (c.before) {
                EXPECT_EQ(ReadFile(c.path), *c.before);
            } else {
                EXPECT_FALSE(fs::exists(c.path));
            }
            EXPECT_EQ(Listing(dir), before) << "nothing created, removed or left behind";
        }
        // The disk well again, the same saves go through.
        for (const auto& c : cases) {
            EXPECT_FALSE(Save(c.path, data).failed) << c.name;
            EXPECT_EQ(ReadFile(c.path), data) << c.name;
        }
    }

    bool OpensAFile(std::uint64_t call)
    {
#ifdef SYS_open
        if (call == SYS_open || call == SYS_creat)
            return true;
#endif
#ifdef SYS_openat2
        if (call == SYS_openat2)
            return true;
#endif
        return call == SYS_openat;
    }

    // The temporary file of a save is private from the moment it exists,
    // under umask 0, as another process sees it: the saving process is traced
    // and stopped after each file it opens, and the file is looked at through
    // /proc then, before the save goes on, whether the system gives it a
    // name in the folder or keeps it unnamed (O_TMPFILE) until it is whole.
    TEST_F(FileIo, ATemporaryFileOfASaveIsPrivateFromItsCreation)
    {
        ::umask(0);
        const Bytes data = Pattern(300);
        const std::string folder = dir.string() + "/";
        const std::string names[] = { In("fresh.fp"), In(std::string(254, 'n')) };
        for (const std::string& name : names) {
            SCOPED_TRACE(name.size());
            std::vector<std::string> seen; // each file of the folder opened, with its mode then
            const std::optional<int> status = test::RunTraced(
                [&] {
                    try {
                        SaveFileBytes(name, data.data(), data.size());
                        return 0;
                    } catch (const Failure&) {
                        return 1;
                    }
                },
                [&](const test::SystemCallStop& call) {
                    if (call.entry || !OpensAFile(call.number) || call.result < 0)
                        return;
                    const std::string fd
                        = "/proc/" + std::to_string(call.thread) + "/fd/" + std::to_string(call.result);
                    struct stat st { };
                    char target[4096];
                    const ssize_t n = ::readlink(fd.c_str(), target, sizeof target - 1);
                    if (n <= 0 || ::stat(fd.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                        return;
                    const std::string path(target, static_cast<std::size_t>(n));
                    if (path.rfind(folder, 0) == 0) {
                        char mode[8];
                        std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
                        seen.push_back(path.substr(folder.size(), 20) + " " + mode);
                    }
                });
            if (!status)
                GTEST_SKIP() << "cannot trace a child process here";
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the save failed";
            ASSERT_FALSE(seen.empty()) << "no file of the folder was seen opened";
            for (const std::string& file : seen)
                EXPECT_EQ(file.substr(file.size() - 4), "0600") << file;
            EXPECT_EQ(ReadFile(name), data);
        }
        EXPECT_EQ(::umask(022), 0u) << "the umask of the program is as it was";
    }
#endif

    // A file its user may not write is kept, even in a folder of theirs where
    // it could be replaced, whatever the length of its name. Run as nobody.
    TEST_F(FileIo, AFileItsUserMayNotWriteIsRefusedAndKept)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to become the user nobody";
        fs::create_directory(In("own"));
        ASSERT_EQ(::chown(In("own").c_str(), 65534, 65534), 0);
        const Bytes old = Pattern(5);
        const std::vector<std::string> targets = { In("own/ro.fp"), In("own/" + std::string(254, 'r')) };
        for (const std::string& target : targets) {
            WriteFile(target, old);
            ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
        }
        const Bytes data = Pattern(64);
        const std::optional<std::string> text = test::AsNobody([&] {
            std::string outcomes;
            for (const std::string& target : targets) {
                try {
                    SaveFileBytes(target, data.data(), data.size());
                    outcomes += "saved;";
                } catch (const Failure& failure) {
                    outcomes += failure.Message() + "|" + failure.Reason() + ";";
                }
            }
            return outcomes;
        });
        if (!text)
            GTEST_SKIP() << "cannot become the user nobody here";
        EXPECT_EQ(*text,
            "Cannot create file " + targets[0] + "|Permission denied;Cannot create file " + targets[1]
                + "|Permission denied;");
        for (const std::string& target : targets)
            EXPECT_EQ(ReadFile(target), old);
        EXPECT_EQ(Listing(In("own")).size(), 2u);
    }

    // A user who is not root replaces a file of someone else's in a folder of
    // their own: the system refuses the change of owner, which is no failure;
    // the new content is saved and the file is theirs. Run as nobody, since
    // root's change of owner always works.
    TEST_F(FileIo, ARefusedChangeOfOwnerDoesNotFailTheSaveOfAUserWhoIsNotRoot)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to set up a file of another owner";
        fs::create_directory(In("own"));
        ASSERT_EQ(::chown(In("own").c_str(), 65534, 65534), 0);
        WriteFile(In("own/theirs.fp"), Pattern(5));
        ASSERT_EQ(::chmod(In("own/theirs.fp").c_str(), 0666), 0); // root's, writable by all
        const Bytes data = Pattern(64);
        const std::string target = In("own/theirs.fp");
        const std::optional<std::string> text = test::AsNobody([&] {
            try {
                SaveFileBytes(target, data.data(), data.size());
                return std::string("saved");
            } catch (const Failure& failure) {
                return failure.Message() + "|" + failure.Reason();
            }
        });
        if (!text)
            GTEST_SKIP() << "cannot become the user nobody here";
        EXPECT_EQ(*text, "saved");
        EXPECT_EQ(ReadFile(target), data);
        struct stat st { };
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 0666u);
    }

    bool AlwaysStop()
    {
        return true;
    }

    // A FIFO that does not move (a writer that never writes, a reader that
    // never reads) holds a load or save only until the program is asked to
    // stop (Ctrl+C on the command line).
    TEST_F(FileIo, ALoadOrSaveWaitingOnAFifoStopsWhenAsked)
    {
        ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0);
        SetFileStopCheck(AlwaysStop);
        int ends = ::open(In("fifo").c_str(), O_RDWR | O_NONBLOCK); // holds both ends, moves nothing
        ASSERT_GE(ends, 0);
        const auto release = [&ends] {
            ::close(ends);
            ends = -1;
        };
        const Outcome load = Load(In("fifo"), release);
        const Bytes big = Pattern(4 * 1024 * 1024); // more than the FIFO holds
        const Outcome save = ends >= 0 ? Save(In("fifo"), big, release) : Outcome {};
        if (ends >= 0)
            ::close(ends);
        SetFileStopCheck(nullptr);
        EXPECT_TRUE(load.failed);
        EXPECT_EQ(load.message, "Cannot open file " + In("fifo"));
        EXPECT_EQ(load.reason, "прервано");
        EXPECT_TRUE(save.failed);
        EXPECT_EQ(save.message, "Cannot create file " + In("fifo"));
        EXPECT_EQ(save.reason, "прервано");
        EXPECT_TRUE(fs::is_fifo(In("fifo")));
    }

    // /dev/stdout leads through /proc to "pipe:[...]", which names no file:
    // a pipe there is written in place.
    TEST_F(FileIo, DevStdoutOnAPipeIsWrittenInPlace)
    {
        int channel[2];
        ASSERT_EQ(::pipe(channel), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(channel[1], 1);
            ::close(channel[0]);
            ::close(channel[1]);
            const Bytes data = Pattern(1000);
            try {
                SaveFileBytes("/dev/stdout", data.data(), data.size());
            } catch (const Failure&) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(channel[1]);
        Bytes got;
        char buffer[4096];
        for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
            got.insert(got.end(), buffer, buffer + n);
        ::close(channel[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(got, Pattern(1000));
    }

    // An output name through a link, by who made the link and the kind of
    // folder it lies in, as protected_symlinks judges it in a sticky folder
    // and Kelvor in every folder: followed only when the link is this
    // user's (or root's) or its folder's owner's in a folder that is not
    // shared and sticky; a link to nothing is never created through. Root
    // saves here, as `sudo kelvor-cli read ... /tmp/dump.fl` does.
    TEST_F(FileIo, AnOutputNameFollowsALinkOnlyAsProtectedSymlinksWould)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give links to another owner";
        const uid_t nobody = 65534;
        fs::create_directory(In("root-own"));
        std::ofstream(In("root-own/victim")) << "root's";
        fs::permissions(In("root-own/victim"), fs::perms(0644));
        struct Case {
            const char* name;
            mode_t folderMode;
            uid_t folderOwner;
            uid_t linkOwner;
            bool dangling;
            bool followed;
        };
        const Case cases[] = {
            { "root's link in a shared sticky folder", 01777, 0, 0, false, true },
            { "another user's link in root's shared sticky folder (/tmp)", 01777, 0, nobody, false, false },
            { "another user's link in their own shared sticky folder", 01777, nobody, nobody, false, false },
            { "another user's link in their own folder", 0755, nobody, nobody, false, true },
            { "another user's link in root's folder", 0755, 0, nobody, false, false },
            { "another user's link in a shared folder of root's", 0777, 0, nobody, false, false },
            { "root's link to nothing", 0700, 0, 0, true, false },
            { "another user's link to nothing in /tmp", 01777, 0, nobody, true, false },
        };
        int number = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::ofstream(In("root-own/victim"), std::ios::trunc) << "root's";
            const std::string folder = In("folder" + std::to_string(++number));
            fs::create_directory(folder);
            ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
            ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
            const std::string link = folder + "/dump.fl";
            const std::string target = c.dangling ? In("root-own/made-by-the-link") : In("root-own/victim");
            fs::create_symlink(target, link);
            ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
            const Outcome outcome = Save(link, Pattern(40), [] {});
            if (c.followed) {
                EXPECT_FALSE(outcome.failed) << outcome.reason;
                EXPECT_EQ(ReadFile(target), Pattern(40));
                EXPECT_EQ(fs::status(target).permissions(), fs::perms(0644)) << "the mode kept";
            } else {
                EXPECT_TRUE(outcome.failed);
                EXPECT_EQ(outcome.message, "Cannot create file " + link);
                EXPECT_NE(outcome.reason.find("ссылка " + link), std::string::npos) << outcome.reason;
                if (c.dangling) {
                    EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "its target is never created";
                } else {
                    EXPECT_NE(outcome.reason.find("nobody (uid 65534)"), std::string::npos) << outcome.reason;
                    std::ifstream in(target);
                    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "root's");
                }
            }
            EXPECT_TRUE(fs::is_symlink(link)) << "the link stays";
        }
        // A link of another user's as a folder on the way counts as well.
        const std::string shared = In("folder1");
        fs::create_directory_symlink(In("root-own"), shared + "/into");
        ASSERT_EQ(::lchown((shared + "/into").c_str(), nobody, nobody), 0);
        const Outcome outcome = Save(shared + "/into/victim", Pattern(40), [] {});
        EXPECT_TRUE(outcome.failed);
        EXPECT_NE(outcome.reason.find("ссылка " + shared + "/into принадлежит"), std::string::npos)
            << outcome.reason;
    }

    // Kelvor's own small files (settings, COM map, marker, outcomes): the one
    // exclusive create never replaces a name nor writes through a link, the
    // one replace without following links replaces a planted link and leaves
    // its target alone, and the small read never waits and says why it
    // refuses.
    TEST_F(FileIo, OwnFilesAreCreatedAndReplacedThroughNoLinkAndReadWithoutWaiting)
    {
        const std::string mine = In("mine.conf");
        EXPECT_TRUE(CreateNewFile(mine, "first\n"));
        EXPECT_EQ(fs::status(mine).permissions(), fs::perms(0600));
        EXPECT_FALSE(CreateNewFile(mine, "second\n"));
        EXPECT_EQ(ReadSmallFile(mine, 100, false), "first\n");

        std::ofstream(dir / "victim") << "untouched";
        fs::create_symlink(dir / "victim", dir / "planted");
        fs::create_symlink(dir / "nowhere", dir / "dangling");
        EXPECT_FALSE(CreateNewFile(In("dangling"), "x"));
        EXPECT_FALSE(fs::exists(dir / "nowhere")) << "a dangling link's target is never created";
        ReplaceAtomically(In("planted"), "new\n", false);
        EXPECT_FALSE(fs::is_symlink(dir / "planted"));
        EXPECT_EQ(ReadSmallFile(In("planted"), 100, false), "new\n");
        EXPECT_EQ(ReadSmallFile(In("victim"), 100, false), "untouched");
        fs::create_symlink(dir / "victim", dir / "followed");
        ReplaceAtomically(In("followed"), "through\n", true);
        EXPECT_TRUE(fs::is_symlink(dir / "followed"));
        EXPECT_EQ(ReadSmallFile(In("victim"), 100, false), "through\n");

        using Kind = FileRefused::Kind;
        ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0);
        const int writer = ::open(In("fifo").c_str(), O_RDWR | O_NONBLOCK);
        const struct {
            std::string name;
            std::size_t limit;
            Kind kind;
            std::uintmax_t size;
        } refused[] = {
            { In("followed"), 100, Kind::Link, 0 },
            { In("fifo"), 100, Kind::NotRegular, 0 },
            { dir.string(), 100, Kind::NotRegular, 0 },
            { mine, 3, Kind::TooLarge, 6 },
        };
        for (const auto& c : refused) {
            SCOPED_TRACE(c.name);
            try {
                ReadSmallFile(c.name, c.limit, false);
                ADD_FAILURE() << "read";
            } catch (const FileRefused& failure) {
                EXPECT_EQ(failure.What(), c.kind);
                EXPECT_EQ(failure.Size(), c.size);
            }
        }
        ::close(writer);
        EXPECT_EQ(ReadSmallFile(In("followed"), 100, true), "through\n");
        EXPECT_EQ(ReadSmallFile(In("missing"), 100, true), std::nullopt);
        EXPECT_EQ(std::count_if(fs::directory_iterator(dir), fs::directory_iterator(),
                      [](const fs::directory_entry& e) {
                          return e.path().filename().string().rfind(".kelvor-", 0) == 0;
                      }),
            0)
            << "no temporary file left behind";
    }

    // Trust of a file (or folder) that holds settings, a COM map or the
    // journal, by the modes of the file and its folder and by the kind of
    // name: a plain name, a link whose target lies in another folder, a
    // relative link, a link to a link. Others' write and the group's both
    // count, in the folder that holds the name and in the one that holds a
    // link's target; a sticky folder, as /tmp, is no fault.
    TEST_F(FileIo, TrustGoesByTheModesOfFileAndFolderAndByTheKindOfLink)
    {
        enum class Kind { Plain, Link, RelativeLink, LinkToLink, Folder, LinkToFolder };
        const struct {
            const char* name;
            Kind kind;
            unsigned nameFolder, targetFolder, mode;
            const char* blamed; // "": trusted; else the item named: "a", "b" or "file"
        } cases[] = {
            { "0600 in 0700", Kind::Plain, 0700, 0700, 0600, "" },
            { "0600 in 0755", Kind::Plain, 0755, 0700, 0600, "" },
            { "0644 in 0700", Kind::Plain, 0700, 0700, 0644, "" },
            { "in 0770: the group may write", Kind::Plain, 0770, 0700, 0600, "a" },
            { "in 0720: the group alone may write", Kind::Plain, 0720, 0700, 0600, "a" },
            { "in 0702: others may write", Kind::Plain, 0702, 0700, 0600, "a" },
            { "in 0777", Kind::Plain, 0777, 0700, 0600, "a" },
            { "in sticky 01777", Kind::Plain, 01777, 0700, 0600, "" },
            { "in sticky 01770", Kind::Plain, 01770, 0700, 0600, "" },
            { "file 0620", Kind::Plain, 0700, 0700, 0620, "file" },
            { "file 0602", Kind::Plain, 0700, 0700, 0602, "file" },
            { "file 0660", Kind::Plain, 0700, 0700, 0660, "file" },
            { "link, both folders 0700", Kind::Link, 0700, 0700, 0600, "" },
            { "link, its target's folder 0777", Kind::Link, 0700, 0777, 0600, "b" },
            { "link, its target's folder 0770", Kind::Link, 0700, 0770, 0600, "b" },
            { "link, its target's folder 0702", Kind::Link, 0700, 0702, 0600, "b" },
            { "link, its target's folder sticky", Kind::Link, 0700, 01777, 0600, "" },
            { "link in a 0777 folder", Kind::Link, 0777, 0700, 0600, "a" },
            { "link in a 0770 folder", Kind::Link, 0770, 0700, 0600, "a" },
            { "link to a 0620 file", Kind::Link, 0700, 0700, 0620, "file" },
            { "relative link, its target's folder 0777", Kind::RelativeLink, 0700, 0777, 0600, "b" },
            { "relative link, its target's folder 0770", Kind::RelativeLink, 0700, 0770, 0600, "b" },
            { "link to a link, the last target's folder 0777", Kind::LinkToLink, 0700, 0777, 0600, "b" },
            { "link to a link, both folders 0700", Kind::LinkToLink, 0700, 0700, 0600, "" },
            { "folder 0700 in 0700", Kind::Folder, 0700, 0700, 0700, "" },
            { "folder 0770", Kind::Folder, 0700, 0700, 0770, "file" },
            { "folder in a 0770 folder", Kind::Folder, 0770, 0700, 0700, "a" },
            { "link to a folder in a 0777 folder", Kind::LinkToFolder, 0700, 0777, 0700, "b" },
            { "link to a folder in a 0770 folder", Kind::LinkToFolder, 0700, 0770, 0700, "b" },
            { "link to a folder, both 0700", Kind::LinkToFolder, 0700, 0700, 0700, "" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const fs::path root = dir / "trust";
            fs::remove_all(root);
            fs::create_directories(root / "a");
            fs::create_directories(root / "b");
            const bool folder = c.kind == Kind::Folder || c.kind == Kind::LinkToFolder;
            const fs::path name = root / "a" / "item";
            fs::path target = name;
            switch (c.kind) {
            case Kind::Plain:
                WriteFile(name, Pattern(3));
                break;
            case Kind::Folder:
                fs::create_directory(name);
                break;
            case Kind::Link:
                target = root / "b" / "item";
                WriteFile(target, Pattern(3));
                fs::create_symlink(target, name);
                break;
            case Kind::RelativeLink:
                target = root / "b" / "item";
                WriteFile(target, Pattern(3));
                fs::create_symlink("../b/item", name);
                break;
            case Kind::LinkToLink:
                target = root / "b" / "item";
                WriteFile(target, Pattern(3));
                fs::create_symlink(target, root / "a" / "hop");
                fs::create_symlink(root / "a" / "hop", name);
                break;
            case Kind::LinkToFolder:
                target = root / "b" / "item";
                fs::create_directory(target);
                fs::create_symlink(target, name);
                break;
            }
            ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
            ASSERT_EQ(::chmod((root / "a").c_str(), c.nameFolder), 0);
            ASSERT_EQ(::chmod((root / "b").c_str(), c.targetFolder), 0);
            const std::string why = UntrustedWhy(name.string(), folder);
            const std::string blamed = c.blamed;
            if (blamed.empty()) {
                EXPECT_EQ(why, "");
            } else {
                EXPECT_NE(why, "") << "trusted";
                const fs::path named
                    = blamed == "file" ? fs::canonical(target) : fs::canonical(root / blamed);
                EXPECT_NE(why.find(named.string() + (blamed == "file" ? "" : " ")), std::string::npos)
                    << why << "\nshould name " << named;
                // The item's own modes in words that agree with it: a folder
                // (папка) is feminine.
                if (blamed == "file") {
                    EXPECT_NE(why.find(folder ? "(папка): в неё могут писать другие: chmod 700 "
                                              : ": в него могут писать другие: chmod 600 "),
                        std::string::npos)
                        << why;
                }
            }
            ::chmod((root / "a").c_str(), 0700);
            ::chmod((root / "b").c_str(), 0700);
        }
    }

#ifdef __linux__
    // The exclusive create on each file system it may meet: with unnamed
    // files and hard links; without unnamed files (a named temporary file
    // then); without hard links as well (FAT: a move that refuses to
    // replace); without that move either (a create under the name itself).
    // On each, a name that is taken is never written over, the next free
    // name is taken, the new file is private, no temporary file is left, and
    // a folder whose names cannot be flushed to disk fails the create.
    TEST_F(FileIo, EveryCreatePathKeepsTakenNamesAndFailsWhenTheFolderIsNotKept)
    {
        const struct {
            const char* name;
            bool unnamed, hardLinks, noReplaceMove;
        } cases[] = {
            { "unnamed file and hard link", true, true, true },
            { "no unnamed files", false, true, true },
            { "unnamed files but no hard links", true, false, true },
            { "no unnamed files, no hard links", false, false, true },
            { "no unnamed files, no hard links, no exclusive move", false, false, false },
        };
        const auto taken = [](int attempt) {
            return attempt == 0 ? std::string("taken") : attempt == 1 ? std::string("free") : std::string();
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            fs::remove_all(dir / "c");
            fs::create_directories(dir / "c");
            std::ofstream(dir / "c" / "taken") << "theirs";
            std::optional<Folder> folder = Folder::Open((dir / "c").string());
            ASSERT_TRUE(folder);
            failUnnamedFiles = !c.unnamed;
            failHardLinks = !c.hardLinks;
            failNoReplaceMoves = !c.noReplaceMove;
            std::string name;
            try {
                name = folder->CreateNew("mine", taken);
            } catch (const Failure& failure) {
                ADD_FAILURE() << failure.Message();
            }
            std::string none = "<threw>";
            try {
                none = folder->CreateNew(
                    "again", [](int attempt) { return attempt == 0 ? std::string("taken") : std::string(); });
            } catch (const Failure& failure) {
                ADD_FAILURE() << failure.Message();
            }
            failFolderSyncs = true;
            bool failed = false;
            try {
                folder->CreateNew("lost", [](int attempt) { return "unkept" + std::to_string(attempt); });
            } catch (const Failure& failure) {
                failed = true;
                EXPECT_NE(failure.Message().find("Input/output error"), std::string::npos)
                    << failure.Message();
            }
            bool newFileFailed = false;
            try {
                CreateNewFile((dir / "c" / "new.conf").string(), "x\n");
            } catch (const Failure&) {
                newFileFailed = true;
            }
            failFolderSyncs = false;
            failUnnamedFiles = failHardLinks = failNoReplaceMoves = false;
            EXPECT_EQ(name, "free");
            EXPECT_EQ(none, "") << "no name was free";
            EXPECT_EQ(ReadFile(dir / "c" / "taken"), (Bytes { 't', 'h', 'e', 'i', 'r', 's' }))
                << "a taken name written over";
            EXPECT_EQ(ReadFile(dir / "c" / "free"), (Bytes { 'm', 'i', 'n', 'e' }));
            EXPECT_EQ(fs::status(dir / "c" / "free").permissions(), fs::perms(0600));
            EXPECT_TRUE(failed) << "a create whose name never reached the disk reported success";
            EXPECT_TRUE(newFileFailed) << "CreateNewFile: the same";
            std::vector<std::string> left = Listing(dir / "c");
            left.erase(std::remove_if(left.begin(), left.end(),
                           [](const std::string& n) { return n.rfind("unkept", 0) == 0 || n == "new.conf"; }),
                left.end());
            EXPECT_EQ(left, (std::vector<std::string> { "free", "taken" })) << "a temporary file left";
        }
    }

#endif

    // A settings file or COM map reached through a link is replaced where the
    // link points, and keeps the owner, group and mode it had there; one
    // replaced by its own name keeps them too.
    TEST_F(FileIo, ReplacingThroughALinkKeepsTheTargetsOwnerAndMode)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can give a file to another owner";
        const struct {
            const char* name;
            bool throughLink;
            bool followLinks;
        } cases[] = {
            { "by its own name", false, false },
            { "by its own name, links followed", false, true },
            { "through a link", true, true },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            fs::remove_all(dir / "r");
            fs::create_directories(dir / "r" / "real");
            const fs::path target = dir / "r" / "real" / "Kelvor.conf";
            const fs::path name = c.throughLink ? dir / "r" / "Kelvor.conf" : target;
            std::ofstream(target) << "old\n";
            ASSERT_EQ(::chown(target.c_str(), 4321, 8765), 0);
            ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
            if (c.throughLink)
                fs::create_symlink(target, name);
            ReplaceAtomically(name.string(), "new\n", c.followLinks);
            EXPECT_EQ(fs::is_symlink(name), c.throughLink);
            struct stat st { };
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 4321u);
            EXPECT_EQ(st.st_gid, 8765u);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_EQ(ReadSmallFile(target.string(), 100, false), "new\n");
        }
    }

    // The small read takes a file of exactly its limit and refuses one byte
    // more, whatever the size of the limit.
    TEST_F(FileIo, TheSmallReadTakesAFileOfExactlyItsLimit)
    {
        for (const std::size_t limit : { std::size_t(1), std::size_t(100), std::size_t(8192),
                 std::size_t(8193), std::size_t(1) << 20 }) {
            SCOPED_TRACE(limit);
            const std::string exact(limit, 'x');
            std::ofstream(In("exact")) << exact;
            EXPECT_EQ(ReadSmallFile(In("exact"), limit, false), exact);
            std::ofstream(In("over")) << exact << 'y';
            try {
                ReadSmallFile(In("over"), limit, false);
                ADD_FAILURE() << "one byte over the limit read";
            } catch (const FileRefused& failure) {
                EXPECT_EQ(failure.What(), FileRefused::Kind::TooLarge);
            }
        }
    }

    // The folder's lock is exclusive: while it is held, no other program
    // gets even a shared lock on the folder; once it goes, any lock can be
    // taken.
    TEST_F(FileIo, AFoldersLockIsExclusive)
    {
        std::optional<Folder> folder = Folder::Open(dir.string());
        ASSERT_TRUE(folder);
        const auto othersLock = [this](int kind) {
            const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const bool got = fd >= 0 && ::flock(fd, kind | LOCK_NB) == 0;
            if (fd >= 0)
                ::close(fd);
            return got;
        };
        {
            const Folder::Lock lock(*folder);
            EXPECT_FALSE(othersLock(LOCK_SH)) << "a shared lock taken beside it";
            EXPECT_FALSE(othersLock(LOCK_EX));
        }
        EXPECT_TRUE(othersLock(LOCK_EX)) << "released";
    }

#endif // _WIN32

#ifdef _WIN32
    int stopQueries = 0;
    bool StopAtTheThirdQuery()
    {
        return ++stopQueries >= 3;
    }

    // A named pipe of the test's own, a server end that writes into it.
    struct OwnPipe {
        std::string name = "\\\\.\\pipe\\kelvor-test-" + std::to_string(GetCurrentProcessId());
        HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
            PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
        ~OwnPipe() { Close(); }
        void Close()
        {
            if (server != INVALID_HANDLE_VALUE)
                CloseHandle(server);
            server = INVALID_HANDLE_VALUE;
        }
        // Waits up to 5 s for the reader, writes everything and closes.
        void SendAndClose(const Bytes& bytes)
        {
            OVERLAPPED ov {};
            ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            const bool connected = ConnectNamedPipe(server, &ov) || GetLastError() == ERROR_PIPE_CONNECTED
                || (GetLastError() == ERROR_IO_PENDING
                    && WaitForSingleObject(ov.hEvent, 5000) == WAIT_OBJECT_0);
            std::size_t done = 0;
            while (connected && done < bytes.size()) {
                ResetEvent(ov.hEvent);
                DWORD n = 0;
                const DWORD part = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 8192));
                if (!::WriteFile(server, bytes.data() + done, part, &n, &ov)
                    && (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(server, &ov, &n, TRUE)))
                    break;
                done += n;
            }
            CloseHandle(ov.hEvent);
            Close();
        }
    };

    // On Windows a named pipe stands where a FIFO does on POSIX: one whose
    // writer sends nothing holds a load only until it is asked to stop (the
    // window's Отмена, a stop signal); one whose writer sends and closes is
    // read whole, past what the pipe holds at once.
    TEST(NamedPipe, ALoadReadsWhatTheWriterSendsAndStopsWhenAskedWhileItSendsNothing)
    {
        {
            SCOPED_TRACE("a writer that sends nothing");
            OwnPipe pipe;
            ASSERT_NE(pipe.server, INVALID_HANDLE_VALUE);
            stopQueries = 0;
            SetFileStopCheck(StopAtTheThirdQuery);
            const auto start = std::chrono::steady_clock::now();
            const Outcome load = Load(pipe.name, [&pipe] { pipe.Close(); });
            const auto took = std::chrono::steady_clock::now() - start;
            SetFileStopCheck(nullptr);
            EXPECT_TRUE(load.failed);
            EXPECT_EQ(load.message, "Cannot open file " + pipe.name);
            EXPECT_EQ(load.reason, "прервано");
            EXPECT_EQ(stopQueries, 3) << "asked while it waited, and no more once stopped";
            EXPECT_GE(took, 150ms) << "the stop check is asked in slices, not at once in a loop";
        }
        {
            SCOPED_TRACE("a writer that sends and closes");
            OwnPipe pipe;
            ASSERT_NE(pipe.server, INVALID_HANDLE_VALUE);
            const Bytes sent = Pattern(100000);
            std::thread writer([&pipe, &sent] { pipe.SendAndClose(sent); });
            const Outcome load = Load(pipe.name);
            writer.join();
            EXPECT_FALSE(load.failed) << load.message << ": " << load.reason;
            EXPECT_EQ(load.bytes, sent);
        }
    }
#endif

} // namespace
} // namespace kelvor
