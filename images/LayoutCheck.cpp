#include "images/LayoutCheck.h"

#include "images/Cp1251.h"
#include "images/NewImage.h"
#include "images/OldDump.h"

#include <core/Failure.h>

#include <algorithm>

namespace kelvor {

namespace {

    std::string OldFinding(const ByteBuffer& file, LayoutCheck& check)
    {
        ReadResult<OldMemory> memory = ParseDump(file);
        if (!memory) {
            const Refusal& refused = memory.Refused();
            if (refused.fault != ReadFault::NotOldDump)
                check.oldFailure = RefusalMessage(refused);
            return refused.why;
        }
        check.oldMemory = std::move(*memory);
        // Where a new image keeps the month of its first record.
        const std::string& serial = check.oldMemory->serialNumber;
        const auto first = static_cast<unsigned char>(serial.at(0));
        if (first < 0x20 || first == 0x7F || first == 0x98)
            return "заводской номер начинается с управляющего символа: " + VisibleUtf8(Cp1251ToUtf8(serial));
        return {};
    }

    std::string NewFinding(const ByteBuffer& file, LayoutCheck& check)
    {
        ReadResult<NewImage> image = ReadNewImage(file);
        if (!image)
            return image.Refused().why;
        check.newImage = std::move(*image);
        // c1c2 is any hexadecimal pair; the ten others are decimal digits.
        const std::string& number = check.newImage->factoryNumber;
        if (!std::all_of(number.begin() + 2, number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return "заводской номер не из цифр [" + PackedNumber { number, {} }.Pairs() + "]";
        return {};
    }

} // namespace

std::string LayoutCheck::Findings() const
{
    return "не старая память: " + oldFinding + "; не новый образ: " + newFinding;
}

LayoutCheck CheckLayout(const ByteBuffer& file)
{
    LayoutCheck check;
    check.oldFinding = OldFinding(file, check);
    check.newFinding = NewFinding(file, check);
    if (check.newFinding.empty())
        check.layout = DumpLayout::New;
    else if (check.oldFinding.empty())
        check.layout = DumpLayout::Old;
    return check;
}

void RefuseLayout(const LayoutCheck& check)
{
    const std::string first = check.oldFailure.empty() ? std::string(kWrongFormatMessage) : check.oldFailure;
    throw Failure(first + "\n" + VisibleUtf8(check.Findings()));
}

} // namespace kelvor
