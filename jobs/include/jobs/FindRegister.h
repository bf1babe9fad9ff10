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

// One try on one port at one rate. The search tries every port at one rate
// at once: Probe is called from several threads together, one a port.
class Prober {
public:
    virtual ~Prober() = default;
    // Between blocks the transfer asks events's window, which answers
    // Cancelled once the search is to stop (the try then ends there).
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
    std::vector<PortTried> tried; // every port, in the order given (the one that answered included)
};

// Tries the rates in the order given, each on every port at once (a thread
// and a descriptor a port), so that a search takes about one read time-out
// a rate however many ports there are, and stops after the first rate some
// port answers at; when two answer at it, the earlier port in the order
// given is taken. A port that cannot be opened is left at once with its
// reason. The progress window (gauge 0..ports x rates, button "Отмена") shows
// the rate, the ports and the time left; Cancel stops the tries under way at
// their next block and the search after them.
SearchResult FindRegister(const std::vector<SearchPort>& ports, const std::vector<int>& baudCodes,
    Prober& prober, ProgressFactory& progress);

// About how long a search over rateCount rates takes when nothing answers
// (a read time-out a rate, all ports at once), in seconds.
int SearchBoundSeconds(std::size_t rateCount);
// What a search will take, said before it starts: "Поиск ККМ: 10 портов
// сразу, 8 скоростей по 1 с: около 8 с."
std::string SearchBoundText(const std::vector<SearchPort>& ports, const std::vector<int>& baudCodes);

// The status line of a pass, the rate's place among the rates and the time
// left: "Поиск ККМ: COM3, 57600 бит/с (2 из 8, ещё около 7 с)", or with
// several ports "Поиск ККМ: 3 порта, ...".
std::string SearchStatusText(
    const SearchPort& first, int portCount, int baudCode, int rateNumber, int rateCount);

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
