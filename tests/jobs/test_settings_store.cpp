// The settings store and the COM map: values, trust, failing closed.
#include "AsNobody.h"
#include "FailingSyncs.h"
#include "SettingsSandbox.h"
#include "SharedJobsFixture.h"
#include "jobs/Journal.h"
#include "jobs/UnfinishedConversion.h"

#include <gtest/gtest.h>

using namespace kelvor;
using namespace kelvor::jobs_test;

// The settings store: a folder of its own per test.
class Store : public ::testing::Test {
protected:
    test::SettingsSandbox sandbox;
    fs::path File() const { return sandbox.File().toStdString(); }
    fs::path PortsFile() const { return sandbox.PortsFile().toStdString(); }
    void SetUp() override { fs::create_directories(File().parent_path()); }
    void Write(const std::string& text) { test::SettingsSandbox::Edit(File(), text); }
    void WritePorts(const std::string& text) { test::SettingsSandbox::Edit(PortsFile(), text); }
};

TEST_F(Store, PortsAreTakenWholeAndAnUnusablePathNeverFallsBack)
{
    WritePorts("; the register's adapter\n"
               "COM1=/dev/serial/by-id/usb-a,b\n"
               "  COM3 = /dev/ttyUSB3 \r\n"
               "; COM6=/dev/commented\n"
               "# COM7=/dev/commented\n"
               "\n"
               "com4=/dev/lower\n"
               "COM010=/dev/zero-led\n");
    const ComMap ports = StoredPortMap();
    const ComMap expected { { 1, "/dev/serial/by-id/usb-a,b" }, { 3, "/dev/ttyUSB3" }, { 4, "/dev/lower" },
        { 10, "/dev/zero-led" } };
    EXPECT_EQ(ports, expected);
    EXPECT_EQ(DeviceName(6, ports), "/dev/ttyS5") << "an absent one opens the system's own";
    EXPECT_EQ(ResolvePort("COM1"), std::optional<std::string>("/dev/serial/by-id/usb-a,b"));
    EXPECT_EQ(ResolvePort("3"), std::optional<std::string>("/dev/ttyUSB3"));
    EXPECT_EQ(ResolvePort("/dev/pts/9"), std::optional<std::string>("/dev/pts/9"));
    for (const char* bad : { "COM0", "0", "ttyUSB0", "COM", "COMx", "" })
        EXPECT_FALSE(ResolvePort(bad)) << bad;
}

// A map with one line it cannot use is no map: every COM number refuses,
// naming the file and the line, and none falls back to its default device.
TEST_F(Store, AMapWithALineItCannotUseFailsClosed)
{
    const struct {
        std::string line;
        const char* why;
    } cases[] = {
        { "COM 3=/dev/ttyUSB3", "not a COM port" },
        { "Com7=/dev/ttyUSB7", "not a COM port" },
        { "COM+12=/dev/ttyUSB0", "not a COM port" },
        { "COM7", "no COMn=" },
        { "COM0=/dev/ttyUSB0", "COM1 to COM255" },
        { "COM256=/dev/ttyUSB0", "COM1 to COM255" },
        { "COM99999999999999999999=/dev/huge", "COM1 to COM255" },
        { "COM7=", "not an absolute path" },
        { "COM7=ttyUSB0", "not an absolute path" },
        { "COM7=\"/dev/ttyUSB1", "not an absolute path" },
        { "[Ports]", "no COMn=" },
        { "COM1=/dev/second", "mapped twice" },
        { std::string("COM7=/dev/tty\0USB9", 18), "control byte" },
        { "COM7=/dev/tty\x1b[2JUSB9", "control byte" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        WritePorts("; mine\nCOM1=/dev/ttyUSB0\n" + c.line + "\n");
        const StoredPorts stored = ReadStoredPorts();
        EXPECT_FALSE(stored.known);
        EXPECT_NE(stored.problem.find(PortsFile().string() + ": line 3 ("), std::string::npos)
            << stored.problem;
        EXPECT_NE(stored.problem.find(c.why), std::string::npos) << stored.problem;
        EXPECT_EQ(stored.problem.find('\x1b'), std::string::npos) << "control bytes are shown escaped";
        for (const char* port : { "COM1", "COM7", "COM12" }) {
            try {
                const auto device = ResolvePort(port);
                ADD_FAILURE() << port << " opened " << device.value_or("nothing");
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.Message(), kOpenPortFailed);
                EXPECT_NE(failure.Detail().find("line 3"), std::string::npos) << failure.Detail();
            }
        }
        EXPECT_THROW(SettingsStore::Open().MapNewPort("/dev/serial/by-id/usb-x"), Failure);
    }
}

// A settings file or map that another user could have changed is never
// read: a transfer refuses, naming the file and what to change.
TEST_F(Store, SettingsOthersCouldChangeAreNotTrusted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another user";
    const uid_t other = 65534;
    const fs::path folder = File().parent_path();
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* why;
    } cases[] = {
        { "mode 0666", [](const fs::path& f) { fs::permissions(f, fs::perms(0666)); }, "chmod 600" },
        { "group-writable", [](const fs::path& f) { fs::permissions(f, fs::perms(0620)); }, "chmod 600" },
        { "another user's", [other](const fs::path& f) { ASSERT_EQ(chown(f.c_str(), other, other), 0); },
            "принадлежит другому пользователю" },
        { "a link to another user's file",
            [other, folder](const fs::path& f) {
                const fs::path target = folder.parent_path() / "theirs.conf";
                fs::rename(f, target);
                ASSERT_EQ(chown(target.c_str(), other, other), 0);
                fs::create_symlink(target, f);
            },
            "принадлежит другому пользователю" },
        { "a link made by another user",
            [other, folder](const fs::path& f) {
                const fs::path target = folder.parent_path() / "mine.conf";
                fs::rename(f, target);
                fs::create_symlink(target, f);
                ASSERT_EQ(lchown(f.c_str(), other, other), 0);
            },
            "ссылка, созданная другим пользователем" },
        { "in a folder all may write",
            [folder](const fs::path&) { fs::permissions(folder, fs::perms(0777)); }, "chmod go-w" },
        // Through links the map fails closed: a link to nothing is no empty
        // map (COM1 would go to its default device), and every link on the
        // way counts, not only the first.
        { "a link to nothing",
            [folder](const fs::path& f) {
                fs::remove(f);
                fs::create_symlink(folder.parent_path() / "removed.conf", f);
            },
            "ссылка на несуществующий файл" },
        { "a chain through another user's link in a shared sticky folder",
            [other, folder](const fs::path& f) {
                const fs::path shared = folder.parent_path() / "shared";
                fs::create_directories(shared);
                fs::permissions(shared, fs::perms(01777));
                const fs::path target = folder.parent_path() / "mine.conf";
                fs::remove(target);
                fs::rename(f, target);
                fs::remove(shared / "theirs");
                fs::create_symlink(target, shared / "theirs");
                ASSERT_EQ(lchown((shared / "theirs").c_str(), other, other), 0);
                fs::create_symlink(shared / "theirs", f);
            },
            "ссылка, созданная другим пользователем" },
        { "in a grandparent all may write",
            [folder](const fs::path&) { fs::permissions(folder.parent_path(), fs::perms(0777)); },
            "chmod go-w" },
    };
    for (const fs::path& file : { File(), PortsFile() }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(file.string() + ": " + c.name);
            fs::remove_all(folder);
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms(0700));
            Write("[General]\nCommN=1\n");
            WritePorts("COM1=/dev/ttyUSB0\n");
            fs::permissions(File(), fs::perms(0600));
            fs::permissions(PortsFile(), fs::perms(0600));
            EXPECT_EQ(ResolvePort("COM1"), std::optional<std::string>("/dev/ttyUSB0"));
            c.make(file);
            try {
                const auto device = ResolvePort("COM1");
                ADD_FAILURE() << "opened " << device.value_or("nothing");
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.Message(), kOpenPortFailed);
                // The folder holds both files: the first read is named.
                const std::string named
                    = std::string(c.why) == "chmod go-w" ? folder.string() : file.string();
                EXPECT_NE(failure.Detail().find(named), std::string::npos) << failure.Detail();
                EXPECT_NE(failure.Detail().find(c.why), std::string::npos) << failure.Detail();
            }
            fs::permissions(folder, fs::perms(0700));
            fs::permissions(folder.parent_path(), fs::perms(0700));
        }
    }
    // Sticky folders, as /tmp, are no fault.
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(01777));
    WritePorts("COM1=/dev/ttyUSB0\n");
    fs::permissions(PortsFile(), fs::perms(0600));
    EXPECT_EQ(ResolvePort("COM1"), std::optional<std::string>("/dev/ttyUSB0"));
}

// A [Ports] group that an older Kelvor kept in the settings file moves, lines
// as written, into the map's file the first time the store is opened to be
// written, and is taken out of the settings; said once. A map's file that
// exists already is the map, and nothing moves. Opened only to be read (a
// transfer), the store reads the group where it is and writes nothing.
TEST_F(Store, AnOldPortsGroupMovesToTheMapsFileOnce)
{
    const std::string group = "; mine\nCOM1=/dev/a,b\n\n;  last\n";
    const struct {
        const char* name;
        std::string settings;
        std::optional<std::string> ports; // nothing: no map's file
        SettingsStore::Access access;
        std::string portsAfter;
        ComMap map;
    } cases[] = {
        { "moved", "[General]\nBaudRate=1200\n\n[Ports]\n" + group + "\n\n", std::nullopt,
            SettingsStore::Access::ReadWrite, group, { { 1, "/dev/a,b" } } },
        { "moved from between groups", "[Ports]\nCOM3=/dev/c\n[Other]\nx=1\n[General]\nBaudRate=1200\n",
            std::nullopt, SettingsStore::Access::ReadWrite, "COM3=/dev/c\n", { { 3, "/dev/c" } } },
        { "an empty group", "[General]\nBaudRate=1200\n[Ports]\n", std::nullopt,
            SettingsStore::Access::ReadWrite, "", {} },
        { "the map's file is there", "[General]\nBaudRate=1200\n[Ports]\n" + group, "COM5=/dev/five",
            SettingsStore::Access::ReadWrite, "COM5=/dev/five", { { 5, "/dev/five" } } },
        { "read only", "[General]\nBaudRate=1200\n[Ports]\n" + group, std::nullopt,
            SettingsStore::Access::ReadOnly, "<none>", { { 1, "/dev/a,b" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(PortsFile());
        Write(c.settings);
        if (c.ports)
            WritePorts(*c.ports);
        const bool moves = !c.ports && c.access == SettingsStore::Access::ReadWrite;
        ::testing::internal::CaptureStderr();
        const SettingsStore store = SettingsStore::Open(c.access);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("the COM map moved from the [Ports] group of " + File().string() + " to "
                      + PortsFile().string())
                != std::string::npos,
            moves)
            << said;
        EXPECT_EQ(store.Ports(), c.map);
        EXPECT_EQ(store.Int(kBaudRateKey), 1200);
        EXPECT_EQ(fs::exists(PortsFile()) ? FileText(PortsFile()) : "<none>", c.portsAfter);
        const std::string settings = FileText(File());
        if (moves) {
            EXPECT_EQ(settings.find("Ports"), std::string::npos) << settings;
            EXPECT_EQ(settings.find("BaudRate=1200\n"), settings.find("BaudRate")) << "the other lines kept";
            EXPECT_EQ(fs::status(PortsFile()).permissions(), fs::perms(0600));
        } else {
            EXPECT_EQ(settings, c.settings);
        }
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(SettingsStore::Open(c.access).Ports(), c.map) << "the same map after the move";
        EXPECT_EQ(::testing::internal::GetCapturedStderr().find("moved"), std::string::npos) << "said once";
        if (c.name == std::string("moved from between groups")) {
            EXPECT_EQ(QSettings(sandbox.File(), QSettings::IniFormat).value("Other/x").toInt(), 1);
        }
    }
}

// A move that cannot be made loses nothing: the group stays where it is and
// is read there, a new port is not mapped (it would hide the group), and the
// move is made the next time it can be.
TEST_F(Store, AMoveThatFailsLosesNothing)
{
    const std::string settings = "[General]\nBaudRate=1200\n[Ports]\nCOM1=/dev/a,b\n";
    Write(settings);
    // A disk that keeps nothing new: the map's file cannot be written.
    failSyncs = true;
    ::testing::internal::CaptureStderr();
    SettingsStore store = SettingsStore::Open();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("the COM map could not be moved out of the [Ports] group of " + File().string()),
        std::string::npos)
        << said;
    EXPECT_FALSE(fs::exists(PortsFile()));
    EXPECT_EQ(FileText(File()), settings);
    const ComMap map { { 1, "/dev/a,b" } };
    EXPECT_EQ(store.Ports(), map);
    EXPECT_EQ(ReadStoredPorts().map, map);
    EXPECT_THROW(store.MapNewPort("/dev/serial/by-id/usb-x"), Failure);
    EXPECT_FALSE(fs::exists(PortsFile()));

    failSyncs = false;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SettingsStore::Open().Ports(), map);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(FileText(PortsFile()), "COM1=/dev/a,b\n");
}

// Root (sudo kelvor-cli with the engineer's HOME) writes the settings and the
// COM map as the engineer's: a new file goes to the folder's owner, a
// replaced one keeps its owner.
TEST_F(Store, RootWritesTheEngineersFilesAsTheirs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to write for another user";
    const fs::path folder = File().parent_path();
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    SettingsStore store = SettingsStore::Open();
    store.Set(kBaudRateKey, 9600);
    store.Save();
    struct stat st { };
    ASSERT_EQ(::stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << "a new settings file";
    store.Set(kBaudRateKey, 19200);
    store.Save();
    ASSERT_EQ(::stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << "a replaced settings file";
    EXPECT_EQ(store.MapNewPort("/dev/serial/by-id/usb-x"), 17);
    ASSERT_EQ(::stat(PortsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << "a new COM map";
    EXPECT_EQ(fs::status(PortsFile()).permissions(), fs::perms(0600));
}

// Root working in an engineer's home ($HOME kept, as sudo keeps it): what it
// makes there is the engineer's (folders, settings, COM map, journal entries,
// the unfinished-conversion marker), so the engineer's next run uses it; and
// root's next run accepts the engineer's files and folders there.
TEST_F(Store, RootInTheEngineersHomeMakesAndAcceptsTheEngineersFiles)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to work for another user";
    // Where the engineer can reach it: the sandbox is root's own.
    const fs::path home = fs::temp_directory_path() / ("kelvor-engineer-home-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    fs::permissions(home, fs::perms(0755));
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    const std::string oldHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME"), oldJournal = qgetenv("KELVOR_JOURNAL");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("KELVOR_JOURNAL", (home / ".local/share/OMRY/Kelvor/journal").c_str(), 1);
    struct Restore {
        std::string home;
        QByteArray config, journal;
        fs::path made;
        ~Restore()
        {
            fs::remove_all(made);
            setenv("HOME", home.c_str(), 1);
            qputenv("XDG_CONFIG_HOME", config);
            qputenv("KELVOR_JOURNAL", journal);
        }
    } restore { oldHome, oldConfig, oldJournal, home };

    // Root's run.
    {
        SettingsStore store = SettingsStore::Open();
        store.Set(kBaudRateKey, 9600);
        store.Save();
        EXPECT_EQ(store.MapNewPort("/dev/serial/by-id/usb-x"), 17);
    }
    const std::string entry
        = Journal(JournalFolder())
              .Record(ByteBuffer(Bytes(64, 1)), FiscalMemory, JournalWhat::Image, false, "");
    KeepUnfinishedConversion(JournalFolder(), { entry, "", "2027-01-05 00:00", std::string(64, 'a') });
    const fs::path made[] = { home / ".config", home / ".config/OMRY", home / ".config/OMRY/Utils",
        home / ".config/OMRY/Utils/Kelvor.conf", home / ".config/OMRY/Utils/Kelvor-ports.conf",
        home / ".local", home / ".local/share", home / ".local/share/OMRY", home / ".local/share/OMRY/Kelvor",
        home / ".local/share/OMRY/Kelvor/journal", entry,
        home / ".local/share/OMRY/Kelvor/journal.unfinished" };
    for (const fs::path& path : made) {
        SCOPED_TRACE(path.string());
        struct stat st { };
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << "the engineer's";
        EXPECT_EQ(st.st_mode & 077, 0u) << "private";
    }

    // Root's next run accepts the engineer's files and folders there.
    EXPECT_EQ(ResolvePort("COM17"), std::optional<std::string>("/dev/serial/by-id/usb-x"));
    EXPECT_NO_THROW(
        Journal(JournalFolder()).Record(ByteBuffer(Bytes(64, 2)), Clock, JournalWhat::Read, false, ""));

    // The engineer's next run uses them.
    const std::optional<std::string> engineer = test::AsNobody([] {
        try {
            if (ResolvePort("COM17") != std::optional<std::string>("/dev/serial/by-id/usb-x"))
                return std::string("COM17 not mapped");
            SettingsStore store = SettingsStore::Open();
            store.Set(kBaudRateKey, 19200);
            store.Save();
            Journal(JournalFolder()).Record(ByteBuffer(Bytes(64, 3)), Clock, JournalWhat::Read, false, "");
            const auto marker = FindUnfinishedConversion(JournalFolder());
            if (!marker || marker->image.empty())
                return std::string("no marker read");
            return std::string();
        } catch (const Failure& failure) {
            return failure.Message() + ": " + failure.Detail();
        } catch (const std::exception& failure) {
            return std::string(failure.what());
        }
    });
    ASSERT_TRUE(engineer) << "cannot become the user nobody here";
    EXPECT_EQ(*engineer, "");

    // Outside the home nothing changes: another user's folder is still refused.
    setenv("HOME", oldHome.c_str(), 1);
    EXPECT_THROW(ResolvePort("COM17"), Failure);
}

TEST_F(Store, SavedValuesReadBackAndANewFileIsPrivate)
{
    SettingsStore store = SettingsStore::Open();
    EXPECT_FALSE(store.Int(kBaudRateKey));
    store.Set(kBaudRateKey, 57600);
    store.Set(kCommNKey, 3);
    const std::string dir = "/home/инженер/дампы, \"старые\" @1";
    store.Set(kDirKey, dir);
    store.Save();
    EXPECT_EQ(fs::status(File()).permissions(), fs::perms(0600));

    const SettingsStore again = SettingsStore::Open();
    EXPECT_EQ(again.Int(kBaudRateKey), 57600);
    EXPECT_EQ(again.Int(kCommNKey), 3);
    EXPECT_EQ(again.Text(kDirKey), dir);
    EXPECT_FALSE(fs::exists(PortsFile())) << "saving maps nothing";
}

// Values that an INI file changes unless they are written with care: each is
// saved, then read back through the file both by this store and by Qt's own
// reader of such files (which takes a lone leading "@" for a typed value and
// drops blanks around a bare value).
TEST_F(Store, ValuesComeBackFromTheFileExactlyAsSet)
{
    const std::string values[] = { "/tmp/dumps ", " /tmp/dumps", "@start", "@@double", "@", "a\\b;c=d",
        "/home/инженер/дампы, \"старые\"", "/plain/path", "tab\there" };
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        SettingsStore store = SettingsStore::Open();
        store.Set(kDirKey, value);
        store.Save();
        EXPECT_EQ(SettingsStore::Open().Text(kDirKey), value);
        const QSettings qt(QString::fromStdString(File().string()), QSettings::IniFormat);
        EXPECT_EQ(qt.value("Dir").toString().toStdString(), value) << FileText(File());
    }
}

// A settings file or map's file that exists but cannot be used leaves the
// COM mapping unknown: no COM number is taken for its default device then (a
// write to COM1 would go to whatever sits on /dev/ttyS0); the port fails to
// open with the reason. A device path still works, and so do files that do
// not exist at all (nothing mapped).
TEST_F(Store, AnUnusableSettingsFileOpensNoComNumber)
{
    EXPECT_EQ(PortDevice(1), "/dev/ttyS0"); // no file: nothing mapped, the system's name
    const std::function<void(const fs::path&)> makes[] = {
        [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
        [](const fs::path& file) { fs::create_directory(file); },
        [](const fs::path& file) {
            std::ofstream(file) << "[Ports]\nCOM1=/dev/ttyUSB0\n" + std::string(2 << 20, ';') + "\n";
        },
    };
    const struct {
        const char* name;
        int make;
        bool ports; // the map's file, else the settings file
        const char* why;
    } cases[] = {
        { "settings: FIFO", 0, false, "not a regular file" },
        { "settings: folder", 1, false, "not a regular file" },
        { "settings: over the size limit", 2, false, "too large" },
        { "map: FIFO", 0, true, "not a regular file" },
        { "map: folder", 1, true, "not a regular file" },
        { "map: over the size limit", 2, true, "too large" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = c.ports ? PortsFile() : File();
        fs::remove_all(File());
        fs::remove_all(PortsFile());
        Write("[General]\nCommN=1\n");
        WritePorts("COM1=/dev/ttyUSB0\n");
        fs::remove(file);
        makes[c.make](file);
        const StoredPorts ports = ReadStoredPorts();
        EXPECT_FALSE(ports.known);
        EXPECT_NE(ports.problem.find(c.why), std::string::npos) << ports.problem;
        EXPECT_TRUE(StoredPortMap().empty());
        for (const char* port : { "COM1", "1", "COM16" }) {
            try {
                const auto device = ResolvePort(port);
                ADD_FAILURE() << port << " gave " << device.value_or("nothing");
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.Message(), kOpenPortFailed);
                EXPECT_NE(failure.Reason().find("настройки не прочитаны"), std::string::npos)
                    << failure.Reason();
                EXPECT_NE(failure.Reason().find(file.string()), std::string::npos) << failure.Reason();
            }
        }
        EXPECT_EQ(ResolvePort("/dev/pts/9"), std::optional<std::string>("/dev/pts/9"));
        if (c.ports) {
            EXPECT_THROW(SettingsStore::Open().MapNewPort("/dev/serial/by-id/usb-x"), Failure);
            EXPECT_EQ(fs::status(file).type(),
                c.make == 0       ? fs::file_type::fifo
                    : c.make == 1 ? fs::file_type::directory
                                  : fs::file_type::regular);
        }
    }
    if (geteuid() != 0)
        return;
    // A file its user cannot read (as root every file can be read).
    for (const fs::path& file : { File(), PortsFile() }) {
        SCOPED_TRACE(file.string());
        fs::remove_all(File());
        fs::remove_all(PortsFile());
        Write("[General]\nCommN=1\n");
        WritePorts("COM1=/dev/ttyUSB0\n");
        fs::permissions(file, fs::perms(0600));
        fs::permissions(sandbox.Path().toStdString(), fs::perms(0755));
        const auto outcome = test::AsNobody([] {
            try {
                return "opened " + PortDevice(1);
            } catch (const Failure& failure) {
                return failure.Message() + "|" + failure.Reason();
            }
        });
        if (outcome) {
            EXPECT_EQ(*outcome,
                std::string(kOpenPortFailed)
                    + "|COM-порты не сопоставлены с устройствами: настройки не прочитаны: " + file.string()
                    + ": Permission denied");
        }
    }
}

TEST_F(Store, ASettingsFileThatIsNoRegularFileIsNeverWaitedOn)
{
    ASSERT_EQ(mkfifo(File().c_str(), 0600), 0);
    EXPECT_THROW(SettingsStore::Open(), Failure);
    EXPECT_THROW(SettingsStore::Open(SettingsStore::Access::ReadOnly), Failure);
    EXPECT_TRUE(StoredPortMap().empty());
    fs::remove(File());
    fs::create_directory(File());
    EXPECT_THROW(SettingsStore::Open(), Failure);
    fs::remove(File());
    ASSERT_EQ(mkfifo(PortsFile().c_str(), 0600), 0);
    EXPECT_THROW(SettingsStore::Open().Ports(), Failure);
    EXPECT_THROW(SettingsStore::Open().MapNewPort("/dev/ttyUSB0"), Failure);
}

// A write that fails after the store was opened is reported, also when the
// file holds a line Qt cannot read (Qt reports only the first trouble it
// meets, the reading).
TEST_F(Store, AFailedWriteIsReportedAlsoAfterALineQtCannotRead)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a part as nobody";
    const std::string settings = "[General]\nBaudRate=1200\n[Broken\nx=1\n";
    Write(settings);
    fs::permissions(sandbox.Path().toStdString(), fs::perms(0755));
    const fs::path folder = File().parent_path();
    for (const fs::path& mine : { folder.parent_path(), folder, File() })
        ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
    const auto outcome = test::AsNobody([&] {
        try {
            SettingsStore store = SettingsStore::Open();
            ::chmod(folder.c_str(), 0555);
            store.Set(kBaudRateKey, 9600);
            store.Save();
            return std::string("saved");
        } catch (const Failure& failure) {
            return failure.Message();
        }
    });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, File().string() + ": cannot be written");
    EXPECT_EQ(FileText(File()), settings);
}

TEST_F(Store, IntegersOutOf32BitsCountAsAbsent)
{
    Write("[General]\nBaudRate=2147483648\nCommN=-2147483648\nDir=\n");
    const SettingsStore store = SettingsStore::Open();
    EXPECT_FALSE(store.Int(kBaudRateKey));
    EXPECT_EQ(store.Int(kCommNKey), -2147483647 - 1);
    EXPECT_EQ(store.Text(kDirKey), std::string());
    EXPECT_FALSE(store.Int("Missing"));
}
