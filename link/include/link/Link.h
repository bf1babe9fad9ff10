// The serial link to the register: open a COM port, set the line up, move
// exact numbers of bytes, close. No Qt: the Windows back-end builds with MinGW.
//
// Every failure is a kelvor::Failure with the engineer's message:
//   "Ошибка отрытия порта!"   the port cannot be opened (or is in use)
//   "Ошибка работы с портом!" configuring, a failed read or write call, a
//                             line that takes no byte for 10 s
//   "Нет cвязи!"              a read got fewer bytes than asked in 1000 ms
//                             (the "c" of the second word is a Latin c)
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>

namespace kelvor {

class Failure;

inline constexpr const char* kOpenPortFailed = "Ошибка отрытия порта!";
inline constexpr const char* kPortFailed = "Ошибка работы с портом!";
inline constexpr const char* kNoConnection = "Нет cвязи!";

// A read call ends at the latest this long after it began.
inline constexpr int kReadTimeoutMs = 1000;
// A write fails when the line takes no byte for this long, or for the time
// the bytes still to go need at the rate, when that is longer.
inline constexpr int kWriteStallMs = 10000;
// How often a write that waits for the line asks whether to stop.
inline constexpr int kStopCheckMs = 100;

// Asked while a write waits for the line to take more: true stops the write
// at once with PortStopped (Отмена, Escape, a stop signal).
using StopCheck = std::function<bool()>;

// A write stopped by its StopCheck: not a failure, the transfer ends as
// cancelled.
class PortStopped : public std::exception {
public:
    const char* what() const noexcept override { return "stopped"; }
};

// The port as the system hands it out: a type that differs by nature, so
// chosen here rather than in the back-ends.
#ifdef _WIN32
using PortHandle = void*; // the HANDLE of CreateFileA
#else
using PortHandle = int; // the file descriptor
#endif

// COM number -> device the engineer assigned to it ("COM3" -> /dev/ttyUSB0
// in the settings is passed here as {3, "/dev/ttyUSB0"}). The link reads no
// settings itself.
using ComMap = std::map<int, std::string>;

// The device opened for port n: the mapped device when the map has an entry
// for n (even an empty or unusable one, which then fails to open: never
// another device), else on Linux /dev/ttyS(n-1) and on Windows "\\.\COMn" (the only form
// that opens COM10 and above, and it works for every number). Port 0 (no
// port chosen) and negative numbers give "": nothing is opened for them.
std::string DeviceName(int port, const ComMap& map);

// The rates of the exchange in the order of their BaudCodes: BaudCode n is
// kBaudRates[n - 1]. The settings window and the command line list them from
// here.
inline constexpr unsigned kBaudRates[] = { 1200, 2400, 4800, 9600, 14400, 38400, 57600, 115200 };
inline constexpr int kBaudCodeCount = 8;
// The COM numbers the settings window always lists (COM1..COM16, each at
// the position of its number); ports present above them follow.
inline constexpr int kFirstComPort = 1;
inline constexpr int kLastComPort = 16;
// The highest COM number a port can have (and the settings can keep).
inline constexpr int kMaxComPort = 255;
// The name of COM number n, "COM23"; "" for 0 and below (no port chosen).
inline std::string ComName(int number)
{
    return number > 0 ? "COM" + std::to_string(number) : std::string();
}

// bit/s for BaudCode 1..8 (1200, 2400, 4800, 9600, 14400, 38400, 57600,
// 115200); 0 for any other code, which keeps the port's current rate.
unsigned BaudRateOf(int baudCode);
// The BaudCode of a rate in bit/s; 0 for a rate that is not in the table.
int BaudCodeOf(unsigned rate);

namespace backend {
    struct Found; // what the system's back-end found on the line at open and puts back at close
}

// An open port: it owns the system's handle and what the line was set to
// when it was opened, and at Close (or when it is destroyed) puts that back,
// releases its exclusive use and closes. Moved, never copied.
class Port {
public:
    Port() = default; // no port open
    Port(Port&& other) noexcept;
    Port& operator=(Port&& other) noexcept;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port() { Close(); }

    bool IsOpen() const { return open_; }
    PortHandle Handle() const { return handle_; }
    // The rate Configure set, in bit/s; 0 before, or when it kept the rate.
    unsigned Rate() const { return rate_; }

    // Rate by BaudCode (other codes keep the current rate), 8 data bits, no
    // parity, one stop bit, raw bytes, no flow control, DTR and RTS dropped;
    // both buffers emptied. Fails with "Ошибка работы с портом!".
    void Configure(int baudCode);

    // Sends exactly count bytes. While the line takes no more, the write
    // waits, asking stop every kStopCheckMs (true: PortStopped), and fails
    // with "Ошибка работы с портом!" (FailureKind::LineStalled) once no byte
    // has gone for kWriteStallMs or for the time the rest needs at the rate
    // (no rate set: the slowest, 1200), whichever is longer. A failed call
    // gives "Ошибка работы с портом!" (FailureKind::PortError).
    void Write(const std::uint8_t* data, std::size_t count, const StopCheck& stop = {});

    // Receives exactly count bytes within 1000 ms of the call. A failed call
    // (including the other end hanging up) gives "Ошибка работы с портом!", too
    // few bytes "Нет cвязи!"; bytes of a short read are dropped.
    void Read(std::uint8_t* data, std::size_t count);

    // Puts back what the line was set to before the port was opened (on
    // Linux the line settings, rates included, and low-latency mode; on
    // Windows the line's state and time-outs), releases the exclusive use and
    // closes. DTR and RTS are not put back (on a port with HUPCL the system
    // drops them at close anyway). Never fails; nothing once closed.
    void Close() noexcept;

private:
    friend Port OpenDevice(const std::string& device, const std::string& portName);
    Port(PortHandle handle, backend::Found* found)
        : open_(true)
        , handle_(handle)
        , found_(found)
    {
    }

    bool open_ = false;
    PortHandle handle_ {};
    backend::Found* found_ = nullptr; // owned
    unsigned rate_ = 0;
};

// Opens the port exclusively. Fails with "Ошибка отрытия порта!"; the
// failure's Detail() names the port and its device and says why, for the
// engineer ("COM1 (/dev/ttyUSB0): нет прав, добавьте пользователя в группу
// dialout", "COM23 (\\.\COM23): занят другой программой", "порт не
// выбран"), and its Reason() says the same in English for the exchange log:
// "permission denied: /dev/ttyUSB0 belongs to group dialout;
// add yourself to it" (PermissionReason, SerialDevices.h), "in use:
// /dev/ttyUSB0 is held by another program", "no such file or directory:
// /dev/ttyUSB9", "not a serial port: /tmp/x", "no port chosen".
//
// Exclusive use on Linux: flock(LOCK_EX) on the device, which refuses a
// second opener even when it runs as root, and TIOCEXCL, which keeps out a
// program that does not lock (except root). What the system releases when a
// holder ends without Close (killed, crashed):
// - the flock, always: the kernel drops it with the last descriptor;
// - TIOCEXCL on a real port (ttyS, ttyUSB, ttyACM): the flag lives in the
//   kernel's tty, which is freed with the last descriptor, so it goes too;
// - TIOCEXCL on a pseudo-terminal's slave: NOT released. Its tty lives as long
//   as the master is open, flag included, so a later open by anyone but root
//   fails ("in use") until the program holding the master (the emulator)
//   closes it or a root process clears the flag with TIOCNXCL.
// The line settings and low-latency mode that Close would put back stay
// as the link set them after such an end.
// On Windows the port is opened with share mode 0; the system releases it
// with the process.
Port OpenPort(int port, const ComMap& map = {});
// Opens a device by its name or path exclusively (what OpenPort does once
// the name is known). Fails with "Ошибка отрытия порта!" and a Reason().
// The port remembers what the line was set to, to put back at close, and
// on Linux turns on low-latency mode
// (ASYNC_LOW_LATENCY) where the driver has it, which keeps a USB adapter
// from holding each answer for its latency timer (16 ms on FTDI chips).
// portName ("COM3") is named with the device in the Detail() of a failure.
Port OpenDevice(const std::string& device, const std::string& portName = {});

// How a port is named to the engineer: "COM23 (\\.\COM23)", or the
// device alone when no COM number led to it.
std::string PortTitle(const std::string& portName, const std::string& device);

// A failure to open device, told with the COM number that led to it (the
// detail "<device>: why" becomes "COM23 (<device>): why"); any other failure
// as it is.
Failure WithPortName(const Failure& failure, const std::string& portName, const std::string& device);

// How long a write of count bytes may go without the line taking a byte.
int WriteStallMs(std::size_t count, unsigned rate);

} // namespace kelvor
