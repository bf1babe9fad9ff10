#include "jobs/PortDevice.h"

#include "core/Failure.h"
#include "core/Numbers.h"
#include "core/RussianWords.h"
#include "core/System.h"
#include "jobs/Settings.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvor {

std::string PortDevice(int comNumber)
{
    if (comNumber <= 0)
        return DeviceName(comNumber, {});
    const StoredPorts ports = ReadStoredPorts();
    if (!ports.known) {
        const std::string why
            = "COM-порты не сопоставлены с устройствами: настройки не прочитаны: " + ports.problem;
        throw Failure(FailureKind::PortNotOpened, kOpenPortFailed, why, why);
    }
    return DeviceName(comNumber, ports.map);
}

std::string LineCheckText(const Line& line)
{
    const unsigned rate = BaudRateOf(line.baudCode);
    std::string where = PortTitle(line.port, line.device);
    if (where.empty())
        where = "порт не выбран";
    const std::string speed = rate != 0 ? std::to_string(rate) + " бит/с" : "скорость не выбрана";
    return where + ", " + speed + ": проверьте кабель (первый порт ККМ), что ККМ включена с процессором "
        + "чтения-записи (шаг 2) и что на ней выбрана "
        + (rate != 0 ? "та же скорость " + std::to_string(rate) : std::string("та же скорость, что здесь"))
        + ".";
}

namespace {

    // "COM1 (/dev/ttyUSB0), 9600 бит/с".
    std::string LineTitle(const Line& line)
    {
        const unsigned rate = BaudRateOf(line.baudCode);
        std::string where = PortTitle(line.port, line.device);
        if (where.empty())
            where = "порт не выбран";
        return where + ", " + (rate != 0 ? std::to_string(rate) + " бит/с" : "скорость не выбрана");
    }

} // namespace

std::string StalledLineText(const Line& line)
{
    return LineTitle(line) + ": линия не принимает данные " + std::to_string(kWriteStallMs / 1000)
        + " с: передача остановлена другой программой на этом порту или адаптер завис; закройте её или "
          "переподключите адаптер.";
}

std::optional<int> ComNumberOf(const std::string& text)
{
    const bool named = text.size() > 3 && (text.compare(0, 3, "COM") == 0 || text.compare(0, 3, "com") == 0);
    constexpr std::uint64_t kLargest = 1000000;
    std::uint64_t number = 0;
    switch (ReadWholeNumber(std::string_view(text).substr(named ? 3 : 0), 0, kLargest, number)) {
    case NumberVerdict::Number:
        return static_cast<int>(number);
    case NumberVerdict::OutOfRange:
        return static_cast<int>(kLargest);
    case NumberVerdict::NotDigits:
    default:
        return std::nullopt;
    }
}

std::optional<std::string> ResolvePort(const std::string& text)
{
    if (const auto number = ComNumberOf(text))
        return *number >= kFirstComPort && *number <= kMaxComPort
            ? std::optional<std::string>(PortDevice(*number))
            : std::nullopt;
    if (HasPathSeparator(text))
        return text;
    return std::nullopt;
}

} // namespace kelvor
