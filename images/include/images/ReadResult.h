// What a reader of a memory answers: the records it read, or why it could not
// read them. The readers (ParseDump, ReadNewImage, CheckLayout) never throw
// for bytes they refuse; whoever shows the refusal to the engineer turns it
// into the message (RefusalMessage).
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kelvor {

// What stopped a reader.
enum class ReadFault {
    NotOldDump, // the format byte is not 7, or the dump ends before the reader is done
    ImpossibleDate, // an old record's date is no date
    ImpossibleTime, // an old record's time is no time
    NotNewImage, // no image of the new layout (size, end mark, reserved bytes, day or month)
};

struct Refusal {
    ReadFault fault = ReadFault::NotOldDump;
    // Where and what, in Russian: "первый байт 0x00, а не 0x07",
    // "смена 5, дата 31.02.2005", "смена 2, месяц 0x1E".
    std::string why;
};

// The message the engineer reads for a refusal: "Считанная прошивка имеет
// несоответствующий формат!", "Invalid argument to date encode", "Invalid
// argument to time encode", or "Это не образ фискальной памяти нового
// формата: <why>!".
std::string RefusalMessage(const Refusal& refusal);

// The records read, or the refusal.
template <class T> class ReadResult {
public:
    ReadResult(T value)
        : state_(std::in_place_index<0>, std::move(value))
    {
    }
    ReadResult(Refusal refusal)
        : state_(std::in_place_index<1>, std::move(refusal))
    {
    }

    explicit operator bool() const { return state_.index() == 0; }
    // The records; only when there are some (std::bad_variant_access else).
    const T& operator*() const& { return std::get<0>(state_); }
    T& operator*() & { return std::get<0>(state_); }
    T&& operator*() && { return std::get<0>(std::move(state_)); }
    const T* operator->() const { return &std::get<0>(state_); }
    // The refusal; only when nothing was read.
    const Refusal& Refused() const { return std::get<1>(state_); }

private:
    std::variant<T, Refusal> state_;
};

} // namespace kelvor
