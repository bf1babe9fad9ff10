// Finding the register: which port and rate it answers on. Each try reads the
// clock (start, object 2, blocks until the end mark), which changes nothing
// in the register; no write command is ever sent. A try that ends in
// anything but a clean transfer of the clock counts as no answer there.
// Plain functions over a prober, so that the settings window and kelvor-cli
// run one search and tests can stand a register of their own behind it.
#pragma once

#include "link/Link.h"
#include "link/Progress.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

// A port the search tries.
struct SearchPort {
    int comNumber = 0; // 0: a device no COM number reaches (named by its path)
    std::string device; // what is opened
    std::string mapPath = {}; // comNumber 0 in the settings window: the path a new mapping names
};

// "COM3", or the device's path when no COM number leads to it.
std::string SearchPortName(const SearchPort& port);

// What one try found.
struct ProbeOutcome {
    enum class Kind { Answered, NoAnswer, CannotOpen };
    Kind kind = Kind::NoAnswer;
    std::string reason = {}; // NoAnswer, CannotOpen: why, for the engineer
};

// The most blocks a clock read may bring: a longer memory is no clock, and
// the try ends there (each try is bounded by these reads of at most a
// second each).
inline constexpr int kProbeMostBlocks = 4;

// One try on one port at one rate.
class Prober {
public:
    virtual ~Prober() = default;
    // Between blocks the transfer asks events's window, which lets the
    // window's events through (it never cancels the try).
    virtual ProbeOutcome Probe(const SearchPort& port, int baudCode, ProgressFactory& events) = 0;
};

// Over the serial link: opens the device (a failure there is CannotOpen with
// its reason), sets the rate, reads the clock, closes.
std::unique_ptr<Prober> SerialProber();

// The rates in the order they are tried: the chosen one (when it is one of
// the eight), then the others from 115200 down to 1200. As BaudCodes.
std::vector<int> SearchRates(int chosenBaudCode);

// The ports to try on this machine: the chosen COM number first (present
// or not), then every other port the settings window shows as present
// (PortChoices: COM numbers in order, then the devices no COM number reaches
// yet). The COM map is read now; while it cannot be read the COM numbers are
// unknown and this throws Failure (as PortDevice does).
std::vector<SearchPort> SearchPorts(
    int chosenComNumber, const std::string& sysRoot = "/sys", const std::string& devRoot = "/dev");

// What the search did with one port.
struct PortTried {
    SearchPort port;
    std::string cannotOpen; // why it could not be opened; "" when it was
    std::vector<int> baudCodes; // the rates tried that brought no answer
    std::string lastReason; // what the last of them ended with
};

struct SearchResult {
    std::optional<SearchPort> port; // where the register answered
    int baudCode = 0; // and at which rate
    bool cancelled = false; // Cancel stopped the search first
    int tries = 0;
    std::vector<PortTried> tried; // every port tried, in order (the one that answered included)
};

// Tries each port at each rate in the order given, the first port wholly
// first, and stops at the first answer. A port that cannot be opened is
// left at once with its reason. The progress window (gauge 0..ports x rates,
// button "Отмена") shows "Поиск ККМ: COM3, 57600 бит/с" and the count of
// tries; Cancel stops the search after the try under way.
SearchResult FindRegister(const std::vector<SearchPort>& ports, const std::vector<int>& baudCodes,
    Prober& prober, ProgressFactory& progress);

// The status line of a try: "Поиск ККМ: COM3, 57600 бит/с (попытка 3 из 16)".
std::string SearchStatusText(const SearchPort& port, int baudCode, int tryNumber, int tryCount);

// "ККМ отвечает на COM3 на скорости 57600."
std::string FoundText(const SearchResult& result);

// What was tried, one line a port: "COM1 (/dev/ttyUSB0): не открывается: занят
// другой программой", "COM3 (/dev/pts/4): нет ответа на 115200, 57600 бит/с (Нет cвязи!)".
std::string TriedText(const SearchResult& result);

// The whole answer when no register answered: says so (or that the search
// was cancelled), what was tried, and that the register must be on and
// ready for the exchange as on step 2.
std::string NotFoundText(const SearchResult& result);

} // namespace kelvor
