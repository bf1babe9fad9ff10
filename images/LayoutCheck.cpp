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
        std::string why;
        try {
            check.oldMemory = ReadOldDump(file.Data(), file.Size(), why);
            const std::optional<OldMemory>& memory = check.oldMemory;
            if (!memory)
                return why;
            // Where a new image keeps the month of its first record.
            const std::string& serial = memory->serialNumber;
            const auto first = static_cast<unsigned char>(serial.at(0));
            if (first < 0x20 || first == 0x7F || first == 0x98)
                return "заводской номер начинается с управляющего символа: "
                    + VisibleUtf8(Cp1251ToUtf8(serial));
            return {};
        } catch (const Failure& failure) {
            check.oldFailure = failure.Message();
            return why.empty() ? failure.Message() : why;
        }
    }

    std::string NewFinding(const ByteBuffer& file)
    {
        std::string why;
        const std::optional<NewImage> image = ReadNewImage(file.Data(), file.Size(), why);
        if (!image)
            return why;
        // c1c2 is any hexadecimal pair; the ten others are decimal digits.
        const std::string& number = image->factoryNumber;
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
    check.newFinding = NewFinding(file);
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
