// kelvor-cli read and write, run as a program against the register emulator: the file
// it writes, its exit status and message on each way it can end, the COM
// assignments of the settings file, Ctrl+C, and the exchange log.
#include "FakeSerialTree.h"
#include "Pattern.h"
#include "emulator/Emulator.h"
#include "emulator/Fault.h"
#include "link/Link.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using kelvor::test::Pattern;

std::string ReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

Bytes ReadBytes(const fs::path& file)
{
    const std::string text = ReadText(file);
    return Bytes(text.begin(), text.end());
}

struct CliResult {
    int exitCode = -1;
    std::string err;
    std::string out;
};

class CliRead : public ::testing::Test {
protected:
    fs::path dir;
    kelvor::emu::Emulator emulator;

    void SetUp() override
    {
        char pattern[] = "/tmp/kelvor-cli-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        emulator.SetMemory(kelvor::SettingsMemory, Pattern(4096));
    }
    void TearDown() override { fs::remove_all(dir); }

    // Starts kelvor-cli with args and extra environment; stderr goes to a file.
    pid_t Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
    {
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string errFile = (dir / "stderr.txt").string();
            std::FILE* err = std::freopen(errFile.c_str(), "w", stderr);
            (void)err;
            std::FILE* out = std::freopen((dir / "stdout.txt").c_str(), "w", stdout);
            (void)out;
            setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
            unsetenv("KELVOR_TRACE");
            for (const std::string& e : env)
                putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv { const_cast<char*>(KELVOR_CLI_PATH) };
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(KELVOR_CLI_PATH, argv.data());
            _exit(127);
        }
        return pid;
    }

    CliResult Wait(pid_t pid)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        CliResult run;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.err = ReadText(dir / "stderr.txt");
        run.out = ReadText(dir / "stdout.txt");
        return run;
    }

    // Waits for the program, at most a few seconds; one that is still
    // running then is killed and reported as -1.
    CliResult WaitWithin(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                CliResult hung;
                hung.err = ReadText(dir / "stderr.txt");
                return hung;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        CliResult run;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.err = ReadText(dir / "stderr.txt");
        return run;
    }

    // Whether the program (kelvor-cli, not the child before its exec) holds
    // the file open: it has got as far as using it.
    static bool Holds(pid_t pid, const fs::path& file)
    {
        std::error_code error;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) != fs::path(KELVOR_CLI_PATH))
            return false;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            std::error_code linkError;
            if (fs::read_symlink(fd.path(), linkError) == file)
                return true;
        }
        return false;
    }

    static bool WaitUntilHeld(pid_t pid, const fs::path& file)
    {
        for (int i = 0; i < 500; ++i) {
            if (Holds(pid, file))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // A FIFO whose pipe is full and whose reader (held here) never reads.
    int StalledFifo(const fs::path& fifo)
    {
        if (mkfifo(fifo.c_str(), 0600) != 0)
            return -1;
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const std::string chunk(4096, 'x');
        while (write(filler, chunk.data(), chunk.size()) > 0) { }
        close(filler);
        return reader;
    }

    CliResult Cli(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
    {
        return Wait(Start(args, env));
    }

    std::vector<std::string> ReadArgs(
        const std::string& port, const std::string& file, const char* rate = "115200")
    {
        return { "read", "--port", port, "--rate", rate, "--object", "fl", (dir / file).string() };
    }
};

// The SHA-256 of a file as coreutils' sha256sum gives it.
std::string Sha256Of(const fs::path& file)
{
    std::FILE* pipe = popen(("sha256sum '" + file.string() + "'").c_str(), "r");
    if (pipe == nullptr)
        return "<no sha256sum>";
    char digest[65] = {};
    const std::size_t got = std::fread(digest, 1, 64, pipe);
    pclose(pipe);
    return std::string(digest, got);
}

// Long and short options alike; the closing line names the bytes read, the
// file and their SHA-256.
TEST_F(CliRead, ReadsTheMemoryIntoTheFileAtTheRateGiven)
{
    const std::vector<std::string> spellings[] = {
        ReadArgs(emulator.SlavePath(), "settings.fl", "57600"),
        { "read", "-p", emulator.SlavePath(), "-b", "57600", "-m", "fl", (dir / "settings.fl").string() },
        { "read", "--port=" + emulator.SlavePath(), "-b57600", "--memory=fl",
            (dir / "settings.fl").string() },
    };
    for (const auto& args : spellings) {
        fs::remove(dir / "settings.fl");
        const CliResult run = Cli(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ReadBytes(dir / "settings.fl"), emulator.Memory(kelvor::SettingsMemory));
        EXPECT_EQ(emulator.LastObservation()->rate, 57600u);
        EXPECT_EQ(run.out,
            "Считано 4096 байт → " + (dir / "settings.fl").string() + ", SHA-256 "
                + Sha256Of(dir / "settings.fl") + "\n");
        EXPECT_EQ(run.err, "kelvor-cli: чтения 1 и 2 совпали (всего чтений: 2)\n")
            << "the port and rate given are not told again";
    }
}

// Without --port and --rate a transfer takes the port and rate kept in the
// settings, as find does, and says which it took; with neither kept it asks
// for them before the port is opened.
TEST_F(CliRead, TheStoredPortAndRateAreTakenAndTold)
{
    const fs::path folder = dir / "config/OMRY/Utils";
    fs::create_directories(folder);
    std::ofstream(folder / "Kelvor-ports.conf") << "COM21=" << emulator.SlavePath() << "\n";
    std::ofstream(folder / "Kelvor.conf") << "[General]\nBaudRate=38400\nCommN=21\n";
    const std::string file = (dir / "kept.fl").string();
    CliResult run = Cli({ "read", "-m", "fl", file });
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err,
        "kelvor-cli: порт COM21 (" + emulator.SlavePath()
            + ") — из настроек, 38400 бит/с — из настроек\nkelvor-cli: чтения 1 и 2 совпали (всего чтений: "
              "2)\n");
    EXPECT_EQ(emulator.LastObservation()->rate, 38400u);
    EXPECT_EQ(ReadBytes(file), emulator.Memory(kelvor::SettingsMemory));

    run = Cli({ "read", "-m", "fl", "-b", "57600", file });
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err,
        "kelvor-cli: порт COM21 (" + emulator.SlavePath()
            + ") — из настроек, 57600 бит/с\nkelvor-cli: чтения 1 и 2 совпали (всего чтений: 2)\n");
    EXPECT_EQ(emulator.LastObservation()->rate, 57600u);

    // The write takes them too.
    const CliResult write
        = Cli({ "write", "-m", "fl", file }, { "KELVOR_JOURNAL=" + (dir / "journal").string() });
    EXPECT_EQ(write.exitCode, 0) << write.err;
    EXPECT_EQ(write.err.rfind("kelvor-cli: порт COM21 (" + emulator.SlavePath()
                      + ") — из настроек, 38400 бит/с — из настроек\n",
                  0),
        0u)
        << write.err;

    const std::size_t exchanges = emulator.ExchangesStarted();
    std::ofstream(folder / "Kelvor.conf") << "[General]\nBaudRate=38400\n";
    run = Cli({ "read", "-m", "fl", file });
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err,
        "kelvor-cli: read: порт не указан и не выбран в настройках " + (folder / "Kelvor.conf").string()
            + " (укажите -p ПОРТ); справка: kelvor-cli read --help\n");
    std::ofstream(folder / "Kelvor.conf") << "[General]\nBaudRate=19200\nCommN=21\n";
    run = Cli({ "read", "-m", "fl", file });
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("read: скорость не указана и не выбрана в настройках"), std::string::npos)
        << run.err;
    EXPECT_EQ(emulator.ExchangesStarted(), exchanges) << "no port opened";
}

// On a terminal the progress is one line, cleared on each redraw: the bytes
// and blocks while the memory's size is unknown, the bytes of its size once
// the journal holds a whole read of it.
TEST_F(CliRead, TheProgressLineCountsTheBytesOfTheMemory)
{
    const std::string journal = "KELVOR_JOURNAL=" + (dir / "journal").string();
    const auto onTerminal = [&](const std::string& file) {
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return std::string("<no pty>");
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(slave, 2);
            close(master);
            close(slave);
            setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
            putenv(const_cast<char*>(journal.c_str()));
            std::FILE* out = std::freopen((dir / "stdout.txt").c_str(), "w", stdout);
            (void)out;
            const std::vector<std::string> args = ReadArgs(emulator.SlavePath(), file, "57600");
            std::vector<char*> argv { const_cast<char*>(KELVOR_CLI_PATH) };
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(KELVOR_CLI_PATH, argv.data());
            _exit(127);
        }
        close(slave);
        std::string text;
        char chunk[4096];
        for (;;) {
            const ssize_t got = read(master, chunk, sizeof chunk);
            if (got <= 0)
                break; // EIO once the program has closed the terminal
            text.append(chunk, std::size_t(got));
        }
        close(master);
        int status = 0;
        waitpid(pid, &status, 0);
        return text;
    };
    const std::string first = onTerminal("first.fl");
    EXPECT_NE(first.find("\r\033[KЧтение (1 из 2): "), std::string::npos) << first;
    EXPECT_NE(first.find("\r\033[KЧтение (1 из 2): 4096 байт, 128 блоков"), std::string::npos) << first;
    const std::string second = onTerminal("second.fl");
    EXPECT_NE(second.find("\r\033[KЧтение (1 из 2): 4096 из 4096 байт (100%)"), std::string::npos) << second;
    EXPECT_NE(second.find("\r\033[KЧтение (2 из 2): 4096 из 4096 байт (100%)"), std::string::npos) << second;
    for (const std::string& text : { first, second }) {
        EXPECT_EQ(text.find("%%"), std::string::npos) << text;
        // Every redraw starts by clearing the line.
        for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1))
            EXPECT_TRUE(text.compare(at, 4, "\r\033[K") == 0 || text.compare(at, 2, "\r\n") == 0) << text;
    }
    EXPECT_EQ(ReadBytes(dir / "second.fl"), emulator.Memory(kelvor::SettingsMemory));
}

// The output's folder is checked before the memory is read; a save that
// fails after the read names the journal's copy of what was read.
TEST_F(CliRead, AFileThatCannotBeSavedIsFoundBeforeTheReadOrNamesTheJournalCopy)
{
    const std::string journal = "KELVOR_JOURNAL=" + (dir / "journal").string();
    const std::string nowhere = (dir / "missing" / "x.fl").string();
    CliResult run = Cli(ReadArgs(emulator.SlavePath(), "missing/x.fl"), { journal });
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "Cannot create file " + nowhere + ": нет папки " + (dir / "missing").string() + "\n");
    fs::create_directories(dir / "folder.fl");
    run = Cli(ReadArgs(emulator.SlavePath(), "folder.fl"), { journal });
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "Cannot create file " + (dir / "folder.fl").string() + ": это папка\n");
    EXPECT_EQ(emulator.ExchangesStarted(), 0u) << "nothing read for a file that cannot be saved";

    // A FIFO nobody reads fails only when the bytes are there to save.
    ASSERT_EQ(mkfifo((dir / "fifo.fl").c_str(), 0600), 0);
    run = Cli(ReadArgs(emulator.SlavePath(), "fifo.fl"), { journal });
    EXPECT_EQ(run.exitCode, 1);
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(dir / "journal"))
        kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadBytes(kept[0]), emulator.Memory(kelvor::SettingsMemory));
    EXPECT_NE(run.err.find("Cannot create file " + (dir / "fifo.fl").string()), std::string::npos) << run.err;
    EXPECT_NE(
        run.err.find("\nkelvor-cli: прочитанное сохранено в журнале (копия №1): " + kept[0].string() + "\n"),
        std::string::npos)
        << run.err;
}

// A read is proven by a second: a byte the line spoils in one read is read
// again and the agreeing pair kept; a line that spoils every read saves
// nothing; --once reads once.
TEST_F(CliRead, ReadsAreComparedAndALineThatNeverAgreesSavesNothing)
{
    using kelvor::emu::Fault;
    const Bytes memory = emulator.Memory(kelvor::SettingsMemory);
    emulator.InjectFault(Fault::Flip(7, 3)); // the first read
    const CliResult once = Cli(ReadArgs(emulator.SlavePath(), "noisy.fl", "115200"));
    EXPECT_EQ(once.exitCode, 0) << once.err;
    EXPECT_EQ(ReadBytes(dir / "noisy.fl"), memory);
    EXPECT_NE(once.err.find("чтения 2 и 3 совпали (всего чтений: 3)"), std::string::npos) << once.err;

    for (int read = 0; read < 4; ++read)
        emulator.InjectFault(Fault::Flip(read % 2 ? 7 : 9, std::size_t(read)));
    const CliResult never = Cli(ReadArgs(emulator.SlavePath(), "never.fl", "115200"));
    EXPECT_EQ(never.exitCode, 1) << never.err;
    EXPECT_NE(never.err.find("Чтения памяти не совпали!"), std::string::npos) << never.err;
    EXPECT_NE(never.err.find("Различаются блоки 8 (0x00E0), 10 (0x0120)."), std::string::npos) << never.err;
    EXPECT_FALSE(fs::exists(dir / "never.fl")) << "nothing saved";

    const std::size_t exchanges = emulator.ExchangesStarted();
    std::vector<std::string> args = ReadArgs(emulator.SlavePath(), "once.fl", "115200");
    args.insert(args.end() - 1, "--once");
    const CliResult single = Cli(args);
    EXPECT_EQ(single.exitCode, 0) << single.err;
    EXPECT_EQ(emulator.ExchangesStarted(), exchanges + 1);
    EXPECT_NE(single.err.find("прочитано один раз, без сравнения"), std::string::npos) << single.err;
}

// The COM map's file, or a [Ports] group that an older Kelvor left in the
// settings file and no window has moved yet: a transfer reads either.
TEST_F(CliRead, PortNamesGoThroughTheComMap)
{
    const std::string lines = "COM7=" + emulator.SlavePath() + "\nCOM255=" + emulator.SlavePath() + "\n";
    const fs::path folder = dir / "config/OMRY/Utils";
    const struct {
        const char* file;
        std::string text;
    } places[] = { { "Kelvor-ports.conf", lines },
        { "Kelvor.conf", "[General]\nBaudRate=9600\n[Ports]\n" + lines } };
    for (const auto& place : places) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(folder / place.file) << place.text;
        for (const char* port : { "COM7", "7", "COM255", "com255" }) {
            SCOPED_TRACE(std::string(place.file) + " " + port);
            fs::remove(dir / "x.fl");
            const CliResult run = Cli(ReadArgs(port, "x.fl"));
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(ReadBytes(dir / "x.fl"), emulator.Memory(kelvor::SettingsMemory));
        }
        EXPECT_EQ(ReadText(folder / place.file), place.text) << "a transfer writes no settings";
    }
}

TEST_F(CliRead, FailureLeavesTheFileAloneAndTellsTheEngineer)
{
    std::ofstream(dir / "old.fl") << "previous";
    emulator.InjectFault(kelvor::emu::Fault::StatusAt(kelvor::emu::Where::ReadBlock, 21, 3));
    const CliResult run = Cli(ReadArgs(emulator.SlavePath(), "old.fl"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Ошибка обмена с ККМ 21!"), std::string::npos) << run.err;
    EXPECT_EQ(ReadText(dir / "old.fl"), "previous");

    // A port that cannot be opened: which port, which device and why, on a
    // line of its own under the message.
    const std::string tty = (dir / "no-such-tty").string();
    const CliResult missing = Cli(ReadArgs(tty, "old.fl"));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "Ошибка отрытия порта!\n" + tty + ": нет такого устройства\n");
    fs::create_directories(dir / "config/OMRY/Utils");
    std::ofstream(dir / "config/OMRY/Utils/Kelvor-ports.conf") << "COM23=" << tty << "\n";
    const CliResult mapped = Cli(ReadArgs("COM23", "old.fl"));
    EXPECT_EQ(mapped.exitCode, 1);
    EXPECT_EQ(mapped.err, "Ошибка отрытия порта!\nCOM23 (" + tty + "): нет такого устройства\n");
    EXPECT_EQ(ReadText(dir / "old.fl"), "previous");
}

TEST_F(CliRead, BadArgumentsAreUsageErrors)
{
    const std::vector<std::vector<std::string>> cases {
        ReadArgs(emulator.SlavePath(), "a.fl", "19200"),
        ReadArgs(emulator.SlavePath(), "a.fl", "fast"),
        { "read", "--port", emulator.SlavePath(), "--rate", "9600", "--object", "xx", (dir / "a").string() },
        { "read", "--port", emulator.SlavePath(), "--rate", "9600", "--object", "fp" },
        { "read", "--port", "ttyUSB", "--rate", "9600", "--object", "fp", (dir / "a").string() },
        { "write", "--port", emulator.SlavePath(), "--rate", "9600", "--object", "fp" },
    };
    for (const auto& args : cases) {
        const CliResult run = Cli(args);
        EXPECT_EQ(run.exitCode, 2) << args[4] << " " << args[6];
    }
    // COM numbers outside 1..255, however many digits they have, are no port.
    for (const char* port : { "COM0", "COM256", "0", "256", "COM1234567890", "1234567890", "COM4294967297",
             "com99999999999999999999" }) {
        const CliResult run = Cli(ReadArgs(port, "a.fl"));
        EXPECT_EQ(run.exitCode, 2) << port;
        EXPECT_EQ(run.err,
            std::string("kelvor-cli: нет такого порта: ") + port
                + " (порты: от COM1 до COM255); справка: kelvor-cli read --help\n");
    }
    // A rate is digits alone: no sign, blank or base prefix, and no number
    // too large to hold is taken for another.
    for (const char* rate : { "+9600", " 9600", "9600 ", "-9600", "0x2580", "", "18446744073709561216" }) {
        const CliResult run = Cli(ReadArgs(emulator.SlavePath(), "a.fl", rate));
        EXPECT_EQ(run.exitCode, 2) << rate;
        EXPECT_EQ(run.err,
            std::string("kelvor-cli: неподдерживаемая скорость ") + rate
                + " (скорости: 1200, 2400, 4800, 9600, 14400, 38400, 57600, 115200); справка: kelvor-cli "
                  "read --help\n");
    }
    EXPECT_EQ(emulator.ExchangesStarted(), 0u);
    EXPECT_FALSE(fs::exists(dir / "a.fl"));
    EXPECT_EQ(Cli(ReadArgs(emulator.SlavePath(), "a.fl", "09600")).exitCode, 0) << "leading zeros are digits";
}

// write: the file goes in whole blocks, the memory is read back and compared;
// the tail after the last whole block is compared with what the memory holds.
TEST_F(CliRead, WriteVerifiesWhatItWrote)
{
    const Bytes before = emulator.Memory(kelvor::SettingsMemory);
    Bytes file(100);
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    std::copy(before.begin() + 96, before.begin() + 100, file.begin() + 96);
    std::ofstream(dir / "good.fl", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), 100);
    const std::vector<std::string> args { "write", "--port", emulator.SlavePath(), "--rate", "38400",
        "--object", "fl", "--force", (dir / "good.fl").string() };
    const CliResult run = Cli(args, { "KELVOR_JOURNAL=" + (dir / "journal").string() });
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const Bytes after = emulator.Memory(kelvor::SettingsMemory);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + 100, before.end(), after.begin() + 100));
    // The memory as it was is in the journal, to undo the write with.
    // Beside it, as the window's writes do, the write's outcome.
    std::vector<fs::path> kept;
    const std::string suffix = "_fl_beforewrite.fl";
    for (const auto& entry : fs::directory_iterator(dir / "journal")) {
        const std::string name = entry.path().filename().string();
        if (name.size() > suffix.size()
            && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadBytes(kept[0]), before);
    EXPECT_NE(run.err.find(kept[0].string()), std::string::npos) << run.err;
    const Bytes outcome = ReadBytes(kept[0].string() + ".outcome");
    EXPECT_EQ(std::string(outcome.begin(), outcome.end()).substr(0, 8), "verified");

    file[97] ^= 0xFF; // not sent, so the read-back differs there
    std::ofstream(dir / "good.fl", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), 100);
    const CliResult mismatch = Cli(args);
    EXPECT_EQ(mismatch.exitCode, 1);
    EXPECT_NE(mismatch.err.find("Верификация не пройдена! (98)"), std::string::npos) << mismatch.err;

    const std::string missing = (dir / "missing.fl").string();
    const CliResult none
        = Cli({ "write", "--port", emulator.SlavePath(), "--rate", "38400", "--object", "fl", missing });
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("Cannot open file " + missing), std::string::npos) << none.err;
}

// A file that cannot be meant for the memory is refused after the memory was
// read and before any block of it is sent: the memory stays as it was.
TEST_F(CliRead, WriteRefusesAWrongFileBeforeAnyBlockIsSent)
{
    const Bytes memory = emulator.Memory(kelvor::SettingsMemory); // 4096 bytes
    struct Case {
        std::size_t size;
        bool force;
        int exitCode;
        const char* message;
    } cases[] = {
        { 0, false, 1, "пуст" },
        { 31, true, 1, "короче одного блока (32 байта)" },
        { 4097, true, 1, "(4097 байт) больше памяти настроек (4096 байт)" },
        { 65536, true, 1, "(65536 байт) больше памяти настроек (4096 байт)" },
        { 2048, false, 1,
            "Размер файла (2048 байт) не равен размеру памяти настроек (4096 байт): файл не похож на дамп ни "
            "одной памяти ККМ; запись отменена" },
        { 32, false, 1,
            "Размер файла (32 байта) не равен размеру памяти настроек (4096 байт): файл похож на дамп часов "
            "(32 "
            "байта)" },
        { 2048, true, 0, "" },
        { 4096, false, 0, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.force ? " --force" : ""));
        emulator.SetMemory(kelvor::SettingsMemory, memory);
        const Bytes file(c.size, 0x3C);
        const fs::path path = dir / "file.fl";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        std::vector<std::string> args { "write", "--port", emulator.SlavePath(), "--rate", "115200",
            "--object", "fl", path.string() };
        if (c.force)
            args.push_back("--force");
        const CliResult run = Cli(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (c.exitCode != 0) {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_EQ(emulator.Memory(kelvor::SettingsMemory), memory) << "a block reached the register";
        } else {
            const Bytes after = emulator.Memory(kelvor::SettingsMemory);
            EXPECT_TRUE(std::equal(file.begin(), file.end(), after.begin()));
        }
    }
}

TEST_F(CliRead, CtrlCStopsBetweenBlocksAndWritesNothing)
{
    emulator.SetMemory(kelvor::FiscalMemory, Pattern(65536));
    emulator.SetPaceBaud(9600); // 2048 blocks would take over a minute
    const pid_t pid = Start({ "read", "--port", emulator.SlavePath(), "--rate", "9600", "--object", "fp",
        (dir / "big.fp").string() });
    ASSERT_TRUE(emulator.WaitForExchanges(1, std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGINT);
    const auto start = std::chrono::steady_clock::now();
    const CliResult run = Wait(pid);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_FALSE(fs::exists(dir / "big.fp"));
    // The port was closed: it serves the next reading.
    emulator.SetPaceBaud(0);
    EXPECT_EQ(Cli(ReadArgs(emulator.SlavePath(), "after.fl")).exitCode, 0);
}

TEST_F(CliRead, TraceLogsEveryByteWhenAsked)
{
    const Bytes block = Pattern(32);
    emulator.SetMemory(kelvor::Clock, block);
    const std::string trace = (dir / "trace.txt").string();
    const CliResult run = Cli({ "read", "--port", emulator.SlavePath(), "--rate", "9600", "--object", "clk",
                                  (dir / "c.clk").string() },
        { "KELVOR_TRACE=" + trace });
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string log = ReadText(trace);
    EXPECT_NE(log.find("TX 1: 05"), std::string::npos) << log;
    EXPECT_NE(log.find("TX 1: 02"), std::string::npos) << log; // the clock's object byte
    char blockStart[16];
    std::snprintf(blockStart, sizeof blockStart, "RX 32: %02X %02X", block[0], block[1]);
    EXPECT_NE(log.find(blockStart), std::string::npos) << log; // the block
    EXPECT_NE(log.find("RX 1: 0A"), std::string::npos) << log;
    EXPECT_EQ(log.find("TX"), log.find("TX 1: 05"));
}

// Ctrl+C also ends a read whose file does not take the bytes (a FIFO whose
// reader stopped) and a write whose file does not send them (a FIFO whose
// writer sends nothing): exit 130, nothing written to the register.
TEST_F(CliRead, CtrlCEndsAReadOrWriteWaitingOnItsFile)
{
    const fs::path out = dir / "out.fl";
    const int reader = StalledFifo(out);
    ASSERT_GE(reader, 0);
    pid_t pid = Start(ReadArgs(emulator.SlavePath(), "out.fl"));
    ASSERT_TRUE(WaitUntilHeld(pid, out));
    kill(pid, SIGINT);
    CliResult run = WaitWithin(pid);
    close(reader);
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_NE(run.err.find("прервано"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_fifo(out));

    const fs::path in = dir / "in.fl";
    ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
    const int ends = open(in.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); // a writer that sends nothing
    ASSERT_GE(ends, 0);
    const std::size_t before = emulator.ExchangesStarted();
    pid = Start({ "write", "--port", emulator.SlavePath(), "--rate", "9600", "--object", "fl", in.string() });
    ASSERT_TRUE(WaitUntilHeld(pid, in));
    kill(pid, SIGINT);
    run = WaitWithin(pid);
    close(ends);
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_EQ(emulator.ExchangesStarted(), before) << "nothing sent to the register";
}

// No block goes to the register until the memory before the write is kept:
// with a journal that cannot keep it the write is refused, unless --force,
// which says it writes without a copy.
TEST_F(CliRead, AWriteWithoutAKeptCopyIsRefusedUnlessForced)
{
    const Bytes memory = emulator.Memory(kelvor::SettingsMemory);
    std::ofstream(dir / "blocker") << "x"; // the journal would lie under a regular file
    const Bytes file(4096, 0x3C);
    std::ofstream(dir / "new.fl", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), 4096);
    std::vector<std::string> args { "write", "--port", emulator.SlavePath(), "--rate", "115200", "--object",
        "fl", (dir / "new.fl").string() };
    const std::vector<std::string> env { "KELVOR_JOURNAL=" + (dir / "blocker/journal").string() };
    const CliResult refused = Cli(args, env);
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_NE(refused.err.find("память до записи не сохранить, ничего не записано"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("blocker"), std::string::npos) << "with the reason: " << refused.err;
    EXPECT_EQ(emulator.Memory(kelvor::SettingsMemory), memory) << "a block reached the register";
    EXPECT_EQ(emulator.ExchangesStarted(), 2u) << "only the two reads before the write";

    args.push_back("--force");
    const CliResult forced = Cli(args, env);
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_NE(forced.err.find("--force: запись без копии памяти до записи"), std::string::npos) << forced.err;
    EXPECT_EQ(emulator.Memory(kelvor::SettingsMemory), file);
}

// A forced write whose read before it failed never sends more than the
// memory's size as the journal last saw it whole, and none at all when the
// journal has never seen it: a 64 KiB file never goes into the settings
// memory.
TEST_F(CliRead, AForcedWriteAfterAFailedReadSendsNoMoreThanTheMemoryHolds)
{
    const Bytes memory = emulator.Memory(kelvor::SettingsMemory);
    const Bytes big(65536, 0x3C), fits(memory.size(), 0x5A);
    std::ofstream(dir / "big.fl", std::ios::binary).write(reinterpret_cast<const char*>(big.data()), 65536);
    std::ofstream(dir / "fits.fl", std::ios::binary)
        .write(reinterpret_cast<const char*>(fits.data()), std::streamsize(fits.size()));
    const std::vector<std::string> env { "KELVOR_JOURNAL=" + (dir / "journal").string() };
    const auto write = [&](const std::string& file) {
        emulator.InjectFault(kelvor::emu::Fault::StatusAt(kelvor::emu::Where::ReadBlock, 21, 3));
        return Cli({ "write", "--force", "--port", emulator.SlavePath(), "--rate", "115200", "--object", "fl",
                       (dir / file).string() },
            env);
    };
    const struct {
        const char* name;
        bool seenBefore; // a whole copy of the memory in the journal
        const char* file;
        const char* refusal; // "" when the write goes
    } cases[] = {
        { "never seen whole", false, "fits.fl", "Размер памяти настроек неизвестен" },
        { "larger than the copy seen", true, "big.fl",
            "(65536 байт) больше памяти настроек (4096 байт): запись отменена!" },
        { "of the copy's size", true, "fits.fl", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.seenBefore) {
            ASSERT_EQ(Cli({ "read", "--port", emulator.SlavePath(), "--rate", "115200", "--object", "fl",
                              (dir / "seen.fl").string() },
                          env)
                          .exitCode,
                0);
        }
        const std::size_t exchanges = emulator.ExchangesStarted();
        const CliResult run = write(c.file);
        if (*c.refusal != '\0') {
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.err;
            EXPECT_EQ(emulator.Memory(kelvor::SettingsMemory), memory) << "a block reached the register";
            EXPECT_EQ(emulator.ExchangesStarted(), exchanges + 1) << "only the read before the write";
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(emulator.Memory(kelvor::SettingsMemory), fits);
        }
    }
}

// A read before the write that fails (the register answers a block with an
// error status) keeps no copy either: with a journal that works the write is
// still refused unless --force, and no block is sent.
TEST_F(CliRead, AWriteWhoseReadBeforeFailsIsRefusedUnlessForced)
{
    const Bytes memory = emulator.Memory(kelvor::SettingsMemory);
    const Bytes file(4096, 0x3C);
    std::ofstream(dir / "new.fl", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), 4096);
    std::vector<std::string> args { "write", "--port", emulator.SlavePath(), "--rate", "115200", "--object",
        "fl", (dir / "new.fl").string() };
    const std::vector<std::string> env { "KELVOR_JOURNAL=" + (dir / "journal").string() };
    emulator.InjectFault(kelvor::emu::Fault::StatusAt(kelvor::emu::Where::ReadBlock, 21, 3));
    const CliResult refused = Cli(args, env);
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_NE(refused.err.find("память до записи не сохранить, ничего не записано"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("Ошибка обмена с ККМ 21"), std::string::npos)
        << "with the reason: " << refused.err;
    EXPECT_EQ(emulator.Memory(kelvor::SettingsMemory), memory) << "a block reached the register";
    EXPECT_EQ(emulator.ExchangesStarted(), 1u) << "only the read before the write";

    // Forced, the write goes once the size of the memory is known: the
    // journal holds a whole copy of it (without one nothing is sent, see
    // AForcedWriteAfterAFailedReadSendsNoMoreThanTheMemoryHolds).
    ASSERT_EQ(Cli(ReadArgs(emulator.SlavePath(), "seen.fl"), env).exitCode, 0);
    args.push_back("--force");
    emulator.InjectFault(kelvor::emu::Fault::StatusAt(kelvor::emu::Where::ReadBlock, 21, 3));
    const CliResult forced = Cli(args, env);
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_NE(forced.err.find("--force: запись без копии памяти до записи"), std::string::npos) << forced.err;
    EXPECT_EQ(emulator.Memory(kelvor::SettingsMemory), file);
}

// A new image over a fiscal memory that still holds one, or a fiscal memory
// over another register's, is refused from the copy read before the write,
// before any block is sent; --force writes it all the same.
TEST_F(CliRead, AnImageOverAFiscalMemoryNotClearedIsRefusedUnlessForced)
{
    Bytes old(65536, 0xFF);
    old[0] = 7;
    std::copy_n("123456789012", 12, old.begin() + 1);
    Bytes image(65536, 0xFF); // the new layout's serial number field for 123456789012, and its end mark
    const std::uint8_t serial[] = { 0x34, 0x12, 0x12, 0x90, 0x78, 0x56 };
    std::copy(std::begin(serial), std::end(serial), image.begin() + 128);
    image[65535] = 0x55;
    Bytes theirs = old;
    std::copy_n("999999999999", 12, theirs.begin() + 1);
    const fs::path imageFile = dir / "new.fp", theirFile = dir / "theirs.fp";
    std::ofstream(imageFile, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), 65536);
    std::ofstream(theirFile, std::ios::binary).write(reinterpret_cast<const char*>(theirs.data()), 65536);
    struct Case {
        const char* name;
        const fs::path& file;
        const char* said;
    } cases[] = {
        { "an image over the uncleared memory", imageFile, "Фискальная память ККМ не очищена" },
        { "another register's memory", theirFile, "В ККМ фискальная память другой ККМ: заводской номер" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.SetMemory(kelvor::FiscalMemory, old);
        std::vector<std::string> args { "write", "--port", emulator.SlavePath(), "--rate", "115200",
            "--object", "fp", c.file.string() };
        const std::size_t exchanges = emulator.ExchangesStarted();
        const CliResult refused = Cli(args);
        EXPECT_EQ(refused.exitCode, 1) << refused.err;
        EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("--force записывает всё равно"), std::string::npos) << refused.err;
        EXPECT_EQ(emulator.ExchangesStarted(), exchanges + 2) << "only the two reads before the write";
        EXPECT_EQ(emulator.Memory(kelvor::FiscalMemory), old) << "a block reached the register";

        args.push_back("--force");
        const CliResult forced = Cli(args);
        EXPECT_EQ(forced.exitCode, 0) << forced.err;
        EXPECT_NE(forced.err.find(std::string("--force: ")), std::string::npos) << forced.err;
        EXPECT_NE(emulator.Memory(kelvor::FiscalMemory), old);
    }
    // Into a cleared memory the image goes unasked.
    emulator.SetMemory(kelvor::FiscalMemory, Bytes(65536, 0xFF));
    const CliResult plain = Cli({ "write", "--port", emulator.SlavePath(), "--rate", "115200", "--object",
        "fp", imageFile.string() });
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(emulator.Memory(kelvor::FiscalMemory), image);
}

// A write that fails part way says, after the exchange's message, how far it
// came and where the memory before it is.
TEST_F(CliRead, AWriteFailingPartWaySaysHowFarItCame)
{
    const Bytes file(4096, 0x3C);
    std::ofstream(dir / "new.fl", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), 4096);
    for (int read = 0; read < 2; ++read) // the two reads before the write: unused
        emulator.InjectFault(kelvor::emu::Fault::StatusAt(kelvor::emu::Where::WriteBlock, 21));
    emulator.InjectFault(kelvor::emu::Fault::StatusAt(kelvor::emu::Where::WriteBlock, 21, 5));
    const CliResult run = Cli({ "write", "--port", emulator.SlavePath(), "--rate", "115200", "--object", "fl",
                                  (dir / "new.fl").string() },
        { "KELVOR_JOURNAL=" + (dir / "journal").string() });
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const auto message = run.err.find("Ошибка обмена с ККМ 21!");
    const auto partly
        = run.err.find("Память ККМ может быть записана частично: отправлено 192 байта из 4096.");
    EXPECT_NE(message, std::string::npos) << run.err;
    EXPECT_NE(partly, std::string::npos) << run.err;
    EXPECT_LT(message, partly);
    EXPECT_NE(run.err.find("Память до записи сохранена в журнале: " + (dir / "journal").string()),
        std::string::npos)
        << run.err;
}

// SIGTERM and SIGHUP stop a transfer as Ctrl+C does: between blocks, the port
// given back (the next program opens it), how far it came said, exit
// 128 + the signal.
TEST_F(CliRead, SigtermAndSighupStopATransferAsCtrlCDoes)
{
    emulator.SetAnswerDelay(std::chrono::milliseconds(20)); // 128 blocks take over two seconds
    const Bytes file(4096, 0x3C);
    std::ofstream(dir / "new.fl", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), 4096);
    pid_t pid = Start({ "write", "--port", emulator.SlavePath(), "--rate", "9600", "--object", "fl",
                          (dir / "new.fl").string() },
        { "KELVOR_JOURNAL=" + (dir / "journal").string() });
    ASSERT_TRUE(emulator.WaitForExchanges(3, std::chrono::seconds(15))); // two reads before the write
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGTERM);
    CliResult run = WaitWithin(pid);
    EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.err;
    EXPECT_NE(
        run.err.find("остановлено сигналом SIGTERM, память ККМ может быть записана частично: отправлено "),
        std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(" из 4096 файла " + (dir / "new.fl").string()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("память до записи — в журнале: " + (dir / "journal").string()), std::string::npos)
        << run.err;

    const std::size_t exchanges = emulator.ExchangesStarted();
    pid = Start(ReadArgs(emulator.SlavePath(), "hup.fl", "9600"));
    ASSERT_TRUE(emulator.WaitForExchanges(exchanges + 1, std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGHUP);
    run = WaitWithin(pid);
    EXPECT_EQ(run.exitCode, 128 + SIGHUP) << run.err;
    EXPECT_NE(run.err.find("остановлено сигналом SIGHUP"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "hup.fl"));

    // The port is free again and serves the next transfer.
    emulator.SetAnswerDelay(std::chrono::milliseconds(0));
    const CliResult next = Cli(ReadArgs(emulator.SlavePath(), "after.fl"));
    EXPECT_EQ(next.exitCode, 0) << next.err;
}

// SIGTERM and SIGHUP end a search as Ctrl+C does: after the try under way,
// with the list of what was tried, the line given back as it was (not left
// raw), 128 + the signal.
TEST_F(CliRead, FindEndsOnEverySignalThatStopsATransfer)
{
    // The register at a rate the search does not try: every port at every
    // rate is tried at once, so one that answers would end the search first.
    emulator.SetRate(115200);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP }) {
        SCOPED_TRACE(strsignal(signal));
        int master = -1, slave = -1;
        char name[256] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        termios before {};
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        ASSERT_NE(before.c_lflag & ICANON, 0u) << "a line as the system makes it";
        const pid_t pid = Start({ "find", "--port", name, "--port", emulator.SlavePath(), "--rate", "1200",
            "--rate", "2400", "--rate", "4800", "--rate", "9600", "--rate", "14400" });
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        kill(pid, signal);
        const CliResult run = WaitWithin(pid);
        EXPECT_EQ(run.exitCode, signal == SIGINT ? 130 : 128 + signal) << run.err;
        EXPECT_NE(run.err.find("Опрошено:\n" + std::string(name) + ": нет ответа на 1200"), std::string::npos)
            << run.err;
        termios after {};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag) << "the line is given back as it was";
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        close(slave);
        close(master);
    }
}

// A port named by its device's path needs no settings: with settings that
// cannot be trusted the search still goes, every rate in its order, and
// says why the kept rate was not taken.
TEST_F(CliRead, FindOnADevicePathGoesOnWhenTheSettingsCannotBeTrusted)
{
    const fs::path conf = dir / "config/OMRY/Utils/Kelvor.conf";
    fs::create_directories(conf.parent_path());
    std::ofstream(conf) << "[General]\nBaudRate=9600\n";
    fs::permissions(conf, fs::perms(0666));
    const CliResult run = Cli({ "find", "--port", emulator.SlavePath() });
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(emulator.SlavePath()), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("настройки не прочитаны"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("chmod 600"), std::string::npos) << run.err;
    // COM numbers stay closed: the map cannot be trusted either.
    EXPECT_EQ(Cli({ "find", "--port", "COM1", "--rate", "9600" }).exitCode, 1);
}

// Root's read into a shared sticky folder where another user planted a link
// under the dump's name: refused, naming the link and its owner; root's file
// the link points at keeps its bytes, and nothing is made for a link to
// nothing.
TEST_F(CliRead, AReadGoesThroughNoLinkAnotherUserPlanted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link to another owner";
    const fs::path shared = dir / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms(01777));
    std::ofstream(dir / "roots.conf") << "root's";
    const struct {
        const char* name;
        fs::path target;
    } cases[] = { { "to a file of root's", dir / "roots.conf" }, { "to nothing", dir / "made-by-the-link" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(shared / "dump.fl");
        fs::create_symlink(c.target, shared / "dump.fl");
        ASSERT_EQ(lchown((shared / "dump.fl").c_str(), 65534, 65534), 0);
        const CliResult run = Cli(ReadArgs(emulator.SlavePath(), "shared/dump.fl"));
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("ссылка " + (shared / "dump.fl").string()), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nobody (uid 65534)"), std::string::npos) << run.err;
    }
    EXPECT_EQ(ReadText(dir / "roots.conf"), "root's");
    EXPECT_FALSE(fs::exists(dir / "made-by-the-link"));
}

// A settings file that exists but cannot be used leaves COM numbers without
// a device: COM1 is never taken for /dev/ttyS0 then. The transfer fails with
// the port message and the reason; a device path still works.
TEST_F(CliRead, UnreadableSettingsOpenNoComNumber)
{
    fs::create_directories(dir / "config/OMRY/Utils/Kelvor.conf"); // a folder where the file should be
    for (const char* port : { "COM1", "1", "COM7" }) {
        SCOPED_TRACE(port);
        const CliResult run = Cli(ReadArgs(port, "x.fl"));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("Ошибка отрытия порта!"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("настройки не прочитаны"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find((dir / "config/OMRY/Utils/Kelvor.conf").string()), std::string::npos)
            << run.err;
    }
    EXPECT_FALSE(fs::exists(dir / "x.fl"));
    EXPECT_EQ(emulator.ExchangesStarted(), 0u);
    const CliResult direct = Cli(ReadArgs(emulator.SlavePath(), "x.fl"));
    EXPECT_EQ(direct.exitCode, 0) << direct.err;
}

// An exchange log on a FIFO whose reader never reads: the read goes on to
// its end, lines are dropped, and one warning says so.
TEST_F(CliRead, AStalledLogNeverHoldsTheTransfer)
{
    emulator.SetMemory(kelvor::FiscalMemory, Pattern(65536));
    const fs::path trace = dir / "trace";
    const int reader = StalledFifo(trace);
    ASSERT_GE(reader, 0);
    const pid_t pid = Start({ "read", "--port", emulator.SlavePath(), "--rate", "115200", "--object", "fp",
                                (dir / "fiscal.fp").string() },
        { "KELVOR_TRACE=" + trace.string() });
    const CliResult run = WaitWithin(pid, std::chrono::seconds(60));
    close(reader);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadBytes(dir / "fiscal.fp"), Pattern(65536));
    EXPECT_EQ(run.err,
        "KELVOR_TRACE: " + trace.string()
            + " does not take the log fast enough; lines are dropped, the exchange goes on\n"
            + "kelvor-cli: чтения 1 и 2 совпали (всего чтений: 2)\n");
}

} // namespace

// ports --map-adapter (what scripts/run.sh runs): the one USB adapter that
// no port reaches is mapped to COM17 and chosen, once; the engineer's lines
// stay; the memory is then read through COM17.
TEST_F(CliRead, PortsMapsTheOneAdapterNoPortReachesAndChoosesIt)
{
    kelvor::test::FakeSerialTree tree("cli-one");
    const std::string byId = tree.AddUsbAdapter(0, "A10K2DQE", emulator.SlavePath());
    tree.AddUart(0);
    const fs::path conf = dir / "config/OMRY/Utils/Kelvor.conf";
    const fs::path portsFile = dir / "config/OMRY/Utils/Kelvor-ports.conf";
    fs::create_directories(conf.parent_path());
    std::ofstream(conf) << "[General]\nBaudRate=9600\n";
    std::ofstream(portsFile) << "; mine";
    const std::vector<std::string> map { "ports", "--map-adapter", "--sys", tree.Sys(), "--dev", tree.Dev() };

    const CliResult run = Cli(map);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
        "USB-адаптер " + byId + " (FTDI FT232R USB UART (ftdi_sio)) сопоставлен COM17 в " + portsFile.string()
            + " и выбран портом в " + conf.string() + "\n");
    const std::string mapped = "; mine\nCOM17=" + byId + "\n";
    const std::string settings = "[General]\nBaudRate=9600\nCommN=17\n";
    EXPECT_EQ(ReadText(portsFile), mapped);
    EXPECT_EQ(ReadText(conf), settings);

    const CliResult again = Cli(map);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(
        again.out, "USB-адаптер последовательного порта уже сопоставлен COM-порту; ничего не изменено.\n");
    EXPECT_EQ(ReadText(portsFile), mapped);
    EXPECT_EQ(ReadText(conf), settings);

    const CliResult list = Cli({ "ports", "--sys", tree.Sys(), "--dev", tree.Dev() });
    EXPECT_NE(list.out.find("\n  COM17  " + byId + "  [по карте]\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\n  COM16  /dev/ttyS15\n"), std::string::npos) << list.out;

    const CliResult read = Cli(ReadArgs("COM17", "x.fl"));
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(ReadBytes(dir / "x.fl"), emulator.Memory(kelvor::SettingsMemory));
}

// Two runs at once, each with an adapter of its own, keep both mappings:
// the map is read and replaced under the settings folder's lock.
TEST_F(CliRead, PortsMappingAtOnceKeepsEveryAdapter)
{
    kelvor::test::FakeSerialTree first("cli-at-once-1"), second("cli-at-once-2");
    const std::string one = first.AddUsbAdapter(0, "A10K2DQE");
    const std::string two = second.AddUsbAdapter(1, "B20K3EQF");
    const fs::path portsFile = dir / "config/OMRY/Utils/Kelvor-ports.conf";
    fs::create_directories(portsFile.parent_path());
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        std::ofstream(portsFile, std::ios::trunc) << "; mine\n";
        std::vector<pid_t> runs;
        for (const auto* tree : { &first, &second }) {
            const pid_t pid = fork();
            if (pid == 0) {
                setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                dup2(null, 2);
                const std::string sys = tree->Sys(), dev = tree->Dev();
                execl(KELVOR_CLI_PATH, KELVOR_CLI_PATH, "ports", "--map-adapter", "--sys", sys.c_str(),
                    "--dev", dev.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            runs.push_back(pid);
        }
        for (const pid_t pid : runs) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const std::string map = ReadText(portsFile);
        EXPECT_NE(map.find("=" + one + "\n"), std::string::npos) << map;
        EXPECT_NE(map.find("=" + two + "\n"), std::string::npos) << map;
        EXPECT_NE(map.find("COM17="), std::string::npos) << map;
        EXPECT_NE(map.find("COM18="), std::string::npos) << map;
    }
}

// Several adapters: none is chosen for the engineer, the window is named.
TEST_F(CliRead, PortsLeavesSeveralAdaptersToTheSettingsWindow)
{
    kelvor::test::FakeSerialTree tree("cli-two");
    const std::string first = tree.AddUsbAdapter(0, "A10K2DQE");
    const std::string second = tree.AddUsbAdapter(1, "B20K3DQF");
    const CliResult run = Cli({ "ports", "--map-adapter", "--sys", tree.Sys(), "--dev", tree.Dev() });
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
        "Найдено несколько USB-адаптеров последовательного порта; выберите адаптер ККМ в окне настроек "
        "(Настройка):\n  "
            + first + "  FTDI FT232R USB UART (ftdi_sio)\n  " + second
            + "  FTDI FT232R USB UART (ftdi_sio)\n");
    EXPECT_FALSE(fs::exists(dir / "config/OMRY/Utils/Kelvor.conf"));

    kelvor::test::FakeSerialTree none("cli-none");
    const CliResult nothing = Cli({ "ports", "--map-adapter", "--sys", none.Sys(), "--dev", none.Dev() });
    EXPECT_EQ(nothing.out, "USB-адаптер последовательного порта не найден.\n");
}

// kelvor-cli find: the kept port at the kept rate first, then the other
// rates and the present ports; one line (or an object) when the register
// answers, exit 1 with what was tried when nothing does.
TEST_F(CliRead, FindPrintsWhereTheRegisterAnswersAndWhatWasTriedWhenNothingDoes)
{
    kelvor::test::FakeSerialTree tree("cli-find");
    kelvor::emu::Emulator silent;
    silent.SetRate(1); // no rate of the table
    emulator.SetRate(38400);
    const fs::path folder = dir / "config/OMRY/Utils";
    fs::create_directories(folder);
    // Every COM number away from the machine's own ports (ttyS0 is its console).
    std::string map;
    for (int n = 1; n <= 16; ++n)
        map += "COM" + std::to_string(n) + "=" + (dir / ("absent" + std::to_string(n))).string() + "\n";
    std::ofstream(folder / "Kelvor-ports.conf")
        << map << "COM20=" << silent.SlavePath() << "\nCOM21=" << emulator.SlavePath() << "\n";
    std::ofstream(folder / "Kelvor.conf") << "[General]\nBaudRate=38400\nCommN=20\n";

    // The kept port is silent: its eight rates, then COM21 at 38400 first.
    const CliResult found = Cli({ "find", "--sys", tree.Sys(), "--dev", tree.Dev() });
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_EQ(found.out, "COM21 " + emulator.SlavePath() + " 38400\n");
    EXPECT_EQ(emulator.ExchangesCompleted(), 1u);

    const CliResult json = Cli({ "find", "--port", "COM21", "--rate", "9600", "--rate=38400", "--json" });
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out,
        "{\"device\":\"" + emulator.SlavePath() + "\",\"port\":\"COM21\",\"rate\":38400,\"tries\":2}\n");

    const CliResult none = Cli({ "find", "--port", "COM3", "--port", silent.SlavePath(), "--rate", "1200" });
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("Ни одна ККМ не ответила."), std::string::npos) << none.err;
    EXPECT_NE(
        none.err.find("COM3 (" + (dir / "absent3").string() + "): не открывается: нет такого устройства"),
        std::string::npos)
        << none.err;
    EXPECT_NE(
        none.err.find(silent.SlavePath() + ": нет ответа на 1200 бит/с (Нет cвязи!)"), std::string::npos)
        << none.err;

    // Nothing answers: the object says so, with what was tried; a device
    // path that is no UTF-8 is escaped.
    const std::string odd = (dir / "odd\xff\xfe").string();
    const CliResult nobody = Cli({ "find", "-p", odd, "-p", silent.SlavePath(), "-b", "1200", "--json" });
    EXPECT_EQ(nobody.exitCode, 1);
    EXPECT_EQ(
        nobody.out.rfind("{\"cancelled\":false,\"device\":null,\"port\":null,\"rate\":null,\"tried\":[", 0),
        0u)
        << nobody.out;
    EXPECT_NE(
        nobody.out.find("\"device\":\"" + (dir / "odd").string() + "\\\\xFF\\\\xFE\""), std::string::npos)
        << nobody.out;
    EXPECT_NE(nobody.out.find("{\"cannotOpen\":null,\"device\":\"" + silent.SlavePath()
                  + "\",\"lastReason\":\"Нет cвязи!\",\"port\":null,\"rates\":[1200]}"),
        std::string::npos)
        << nobody.out;
    EXPECT_EQ(nobody.out.find("\xff"), std::string::npos) << "no byte that is not UTF-8";
    EXPECT_EQ(nobody.out.back(), '\n');
    EXPECT_EQ(nobody.out.find('\n'), nobody.out.size() - 1) << "one line";

    EXPECT_EQ(Cli({ "find", "--rate", "1000" }).exitCode, 2);
    EXPECT_EQ(Cli({ "find", "--port", "COM0" }).exitCode, 2);
}

// A line that takes no byte (another program stopped its output with tcflow,
// a stuck adapter): the read neither hangs nor ignores a stop. Ctrl+C,
// SIGTERM and SIGHUP end it at once as between blocks; left alone it fails
// after 10 s with the port message and a second line naming the stalled line.
TEST_F(CliRead, AStalledLineEndsOnAStopSignalOrAfterTenSeconds)
{
    const int other = open(emulator.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(tcflow(other, TCOOFF), 0);
    struct Case {
        int signal; // 0: none, the bound ends the read
        int exitCode;
    };
    const Case cases[] = { { SIGTERM, 128 + SIGTERM }, { SIGINT, 130 }, { SIGHUP, 128 + SIGHUP }, { 0, 1 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = Start(ReadArgs(emulator.SlavePath(), "stalled.fl", "9600"));
        ASSERT_TRUE(WaitUntilHeld(pid, emulator.SlavePath()));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (c.signal != 0)
            kill(pid, c.signal);
        const CliResult run = WaitWithin(pid, std::chrono::seconds(c.signal != 0 ? 3 : 14));
        const auto took
            = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_FALSE(fs::exists(dir / "stalled.fl"));
        if (c.signal == 0) {
            EXPECT_GE(took.count(), kelvor::kWriteStallMs);
            EXPECT_NE(run.err.find("Ошибка работы с портом!\n" + emulator.SlavePath()
                          + ", 9600 бит/с: линия не принимает данные 10 с"),
                std::string::npos)
                << run.err;
        }
    }
    tcflow(other, TCOON);
    close(other);
    // The port was given back each time and serves the next read.
    EXPECT_EQ(Cli(ReadArgs(emulator.SlavePath(), "after.fl")).exitCode, 0);
}
