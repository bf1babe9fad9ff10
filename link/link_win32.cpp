// Windows back-end of the link: the serial communications calls, each with
// the values the register's exchange is built on.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "LinkBackend.h"
#include "core/Failure.h"
#include "core/WinText.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace kelvor::backend {

// What the port was set to before the link changed it, put back at close.
struct Found {
    DCB state {};
    COMMTIMEOUTS timeouts {};
    bool stateSaved = false;
    bool timeoutsSaved = false;
};

namespace {

    HANDLE AsHandle(PortHandle handle)
    {
        return static_cast<HANDLE>(handle);
    }

    // fBinary and nothing else: no parity check, no CTS/DSR flow control, DTR
    // and RTS disabled, no XON/XOFF, no error character, no null stripping,
    // no abort on error. Stored as the whole 32-bit word of flags.
    constexpr DWORD kDcbFlags = 1;
    constexpr std::size_t kDcbFlagsOffset = offsetof(DCB, BaudRate) + sizeof(DWORD);
    static_assert(sizeof(DCB) == 28 && offsetof(DCB, wReserved) == kDcbFlagsOffset + sizeof(DWORD),
        "the flags word follows BaudRate");

    constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
    static_assert(kPurgeAll == 15);

    // A failed port call: "Ошибка работы с портом!" with the system's text.
    [[noreturn]] void PortFailed()
    {
        throw Failure(FailureKind::PortError, kPortFailed, WinErrorText(GetLastError()));
    }

} // namespace

// "\\.\COMn": the only form that opens COM10 and above, and it works for
// every number.
std::string SystemDeviceName(int port)
{
    return "\\\\.\\COM" + std::to_string(port);
}

PortHandle Open(const std::string& device, Found*& found)
{
    found = nullptr;
    if (device.empty())
        throw Failure(FailureKind::PortNotOpened, kOpenPortFailed, "no port chosen", "порт не выбран");
    HANDLE h
        = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            throw Failure(FailureKind::PortNotOpened, kOpenPortFailed,
                "in use: " + device + " is held by another program", device + ": занят другой программой");
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            throw Failure(FailureKind::PortNotOpened, kOpenPortFailed, "no such port: " + device,
                device + ": нет такого порта");
        throw Failure(FailureKind::PortNotOpened, kOpenPortFailed,
            "Windows error " + std::to_string(error) + ": " + device,
            device + ": ошибка Windows " + std::to_string(error));
    }
    auto previous = std::make_unique<Found>();
    previous->state.DCBlength = sizeof previous->state;
    previous->stateSaved = GetCommState(h, &previous->state) != 0;
    previous->timeoutsSaved = GetCommTimeouts(h, &previous->timeouts) != 0;
    found = previous.release();
    return h;
}

void Configure(PortHandle handle, unsigned rate)
{
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(AsHandle(handle), &dcb))
        PortFailed();
    if (rate != 0)
        dcb.BaudRate = rate;
    std::memcpy(reinterpret_cast<unsigned char*>(&dcb) + kDcbFlagsOffset, &kDcbFlags, sizeof kDcbFlags);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (!SetCommState(AsHandle(handle), &dcb))
        PortFailed();

    COMMTIMEOUTS timeouts;
    timeouts.ReadIntervalTimeout = kReadTimeoutMs;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = kReadTimeoutMs;
    // A write call returns after the time its bytes need at the rate and a
    // slice more, so that a stalled line is noticed and a stop is asked for
    // between calls (Write).
    const unsigned bitsPerSecond = rate != 0 ? rate : dcb.BaudRate != 0 ? dcb.BaudRate : 1200;
    timeouts.WriteTotalTimeoutMultiplier = static_cast<DWORD>((10000 + bitsPerSecond - 1) / bitsPerSecond);
    timeouts.WriteTotalTimeoutConstant = kStopCheckMs;
    if (!SetCommTimeouts(AsHandle(handle), &timeouts))
        PortFailed();

    if (!PurgeComm(AsHandle(handle), kPurgeAll))
        PortFailed();
}

void Write(PortHandle handle, const std::uint8_t* data, std::size_t count, std::size_t& written, int stallMs,
    const StopCheck& stop)
{
    written = 0;
    ULONGLONG lastMoved = GetTickCount64();
    while (written < count) {
        DWORD done = 0;
        const BOOL ok = WriteFile(
            AsHandle(handle), data + written, static_cast<DWORD>(count - written), &done, nullptr);
        written += done;
        if (!ok && GetLastError() != ERROR_TIMEOUT)
            PortFailed();
        if (done > 0) {
            lastMoved = GetTickCount64();
            continue;
        }
        // The call's time-out passed with nothing taken: the line is held.
        if (stop && stop())
            throw PortStopped();
        if (GetTickCount64() - lastMoved >= static_cast<ULONGLONG>(stallMs))
            return; // a short write: the line is stalled
    }
}

void Read(PortHandle handle, std::uint8_t* data, std::size_t count, std::size_t& got)
{
    DWORD done = 0;
    const BOOL ok = ReadFile(AsHandle(handle), data, static_cast<DWORD>(count), &done, nullptr);
    got = done;
    if (!ok)
        PortFailed();
}

void Close(PortHandle handle, Found* found) noexcept
{
    const std::unique_ptr<Found> previous(found);
    if (previous && previous->stateSaved)
        SetCommState(AsHandle(handle), &previous->state);
    if (previous && previous->timeoutsSaved)
        SetCommTimeouts(AsHandle(handle), &previous->timeouts);
    CloseHandle(AsHandle(handle));
}

} // namespace kelvor::backend
