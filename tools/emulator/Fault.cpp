#include "emulator/Fault.h"

#include "core/Numbers.h"
#include "link/Protocol.h"

#include <algorithm>
#include <stdexcept>

namespace kelvor::emu {

namespace {

    // Keeps empty pieces, so "read::5" gives "read", "" and "5", and empty text gives one empty
    // piece. The result therefore has at least one element, which ParseFault relies on when it
    // reads parts[0].
    std::vector<std::string> Split(const std::string& text, char separator)
    {
        std::vector<std::string> parts;
        std::size_t from = 0;
        for (;;) {
            const std::size_t at = text.find(separator, from);
            parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
            if (at == std::string::npos)
                return parts;
            from = at + 1;
        }
    }

    Where ParseWhere(const std::string& text, const std::string& whole)
    {
        if (text == "start")
            return Where::Start;
        if (text == "object")
            return Where::Object;
        if (text == "read")
            return Where::ReadBlock;
        if (text == "write")
            return Where::WriteBlock;
        throw std::invalid_argument(
            "fault '" + whole + "': no place '" + text + "' (start, object, read or write)");
    }

    // Only these two places take a block number, which adds one part to the text form.
    bool IsBlock(Where where)
    {
        return where == Where::ReadBlock || where == Where::WriteBlock;
    }

} // namespace

Fault Fault::StatusAt(Where where, std::uint8_t status, std::size_t block)
{
    Fault f;
    f.kind = FaultKind::Status;
    f.where = where;
    f.status = status;
    f.block = block;
    return f;
}

Fault Fault::SilenceAt(Where where, std::size_t block)
{
    Fault f;
    f.kind = FaultKind::Silence;
    f.where = where;
    f.block = block;
    return f;
}

Fault Fault::Flip(std::size_t block, std::size_t byte)
{
    Fault f;
    f.kind = FaultKind::Flip;
    f.where = Where::ReadBlock;
    f.block = block;
    f.count = std::min(byte, kBlockSize - 1);
    return f;
}

Fault Fault::ShortBlock(std::size_t block, std::size_t dataBytes)
{
    Fault f;
    f.kind = FaultKind::ShortBlock;
    f.where = Where::ReadBlock;
    f.block = block;
    // A count of 32 would be a whole block and no longer short, so anything above 31 is cut to 31.
    f.count = std::min(dataBytes, kBlockSize - 1);
    return f;
}

Fault Fault::Trickle(std::size_t block, std::chrono::milliseconds interval)
{
    Fault f;
    f.kind = FaultKind::Trickle;
    f.where = Where::ReadBlock;
    f.block = block;
    f.interval = interval;
    return f;
}

Fault Fault::HangUpAt(Where where, std::size_t block, std::size_t count)
{
    Fault f;
    f.kind = FaultKind::HangUp;
    f.where = where;
    f.block = block;
    f.count = count;
    return f;
}

Fault Fault::StallAt(Where where, std::size_t block, std::chrono::milliseconds interval)
{
    Fault f;
    f.kind = FaultKind::Stall;
    f.where = where;
    f.block = block;
    f.interval = interval;
    return f;
}

Fault Fault::Stale(std::vector<std::uint8_t> bytes)
{
    Fault f;
    f.kind = FaultKind::Stale;
    f.bytes = std::move(bytes);
    return f;
}

// Accepts 0 to maximum inclusive and puts the caller's text in front of each error message.
// Because the result never exceeds maximum, callers that pass 255 can narrow it to a byte without
// loss.
unsigned long long ParseNumber(const std::string& text, unsigned long long maximum, const std::string& what)
{
    // Needs at least one character after the prefix, so a bare "0x" is not taken as hex.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (!text.empty() && text[0] == '-')
        throw std::invalid_argument(what + ": " + text + " is negative");
    std::uint64_t value = 0;
    switch (ReadWholeNumber(std::string_view(text).substr(hex ? 2 : 0), 0, maximum, value, hex ? 16 : 10)) {
    case NumberVerdict::Number:
        return value;
    case NumberVerdict::OutOfRange:
        throw std::invalid_argument(what + ": " + text + " is more than " + std::to_string(maximum));
    case NumberVerdict::NotDigits:
    default:
        throw std::invalid_argument(
            what + ": '" + text + "' is not a whole number (decimal, or hex with 0x)");
    }
}

Fault ParseFault(const std::string& text)
{
    const auto parts = Split(text, ':');
    const std::string what = "fault '" + text + "'";
    auto bad = [&]() {
        return std::invalid_argument(
            what + ": not a fault of the forms in --help (status:read:B:S, silence:start ...)");
    };
    const std::string& kind = parts[0];
    const unsigned long long maxBlock = 1ull << 24;
    if (kind == "stale") {
        if (parts.size() != 2 || parts[1].empty())
            throw bad();
        std::vector<std::uint8_t> bytes;
        for (const auto& b : Split(parts[1], ','))
            bytes.push_back(static_cast<std::uint8_t>(ParseNumber("0x" + b, 255, what)));
        return Fault::Stale(std::move(bytes));
    }
    if (parts.size() < 2)
        throw bad();
    const Where where = ParseWhere(parts[1], text);
    const std::size_t blockArgs = IsBlock(where) ? 1 : 0;
    auto block = [&]() -> std::size_t { return blockArgs ? ParseNumber(parts[2], maxBlock, what) : 0; };
    if (kind == "status") {
        if (parts.size() != 3 + blockArgs)
            throw bad();
        return Fault::StatusAt(
            where, static_cast<std::uint8_t>(ParseNumber(parts.back(), 255, what)), block());
    }
    if (kind == "silence") {
        if (parts.size() != 2 + blockArgs)
            throw bad();
        return Fault::SilenceAt(where, block());
    }
    if (kind == "stall") {
        if (parts.size() != 2 + blockArgs && parts.size() != 3 + blockArgs)
            throw bad();
        const auto ms = parts.size() == 3 + blockArgs ? ParseNumber(parts.back(), 3600000, what) : 0;
        return Fault::StallAt(where, block(), std::chrono::milliseconds(ms));
    }
    if (kind == "short") {
        if (where != Where::ReadBlock || parts.size() != 4)
            throw bad();
        return Fault::ShortBlock(block(), ParseNumber(parts[3], kBlockSize - 1, what));
    }
    if (kind == "flip") {
        if (where != Where::ReadBlock || parts.size() != 4)
            throw bad();
        return Fault::Flip(block(), ParseNumber(parts[3], kBlockSize - 1, what));
    }
    if (kind == "trickle") {
        if (where != Where::ReadBlock || (parts.size() != 3 && parts.size() != 4))
            throw bad();
        const auto ms = parts.size() == 4 ? ParseNumber(parts[3], 60000, what) : 400;
        return Fault::Trickle(block(), std::chrono::milliseconds(ms));
    }
    if (kind == "hangup") {
        if (IsBlock(where)) {
            if (parts.size() != 4)
                throw bad();
            return Fault::HangUpAt(where, block(), ParseNumber(parts[3], kBlockSize + 1, what));
        }
        if (parts.size() != 2)
            throw bad();
        return Fault::HangUpAt(where);
    }
    throw bad();
}

} // namespace kelvor::emu
