#include "images/VerifyWrite.h"

#include <core/Failure.h>

#include <string>

namespace kelvor {

void VerifyWrite(const ByteBuffer& image, const ByteBuffer& readBack, MemoryObject object)
{
    const std::size_t size = image.Size();
    const std::size_t available = readBack.Size();
    const std::uint8_t* a = image.Data();
    const std::uint8_t* b = readBack.Data();
    for (std::size_t i = 0; i < size; ++i) {
        if (i >= available)
            throw Failure(
                FailureKind::Verification, "Верификация не пройдена! (" + std::to_string(i + 1) + ")");
        if (object == Clock && i == 0)
            continue;
        if (a[i] != b[i])
            throw Failure(
                FailureKind::Verification, "Верификация не пройдена! (" + std::to_string(i + 1) + ")");
    }
}

} // namespace kelvor

#include "core/RussianWords.h"
#include "images/NewImageLayout.h"
#include "images/OldDumpLayout.h"

#include <cstdio>

namespace kelvor {

namespace {

    std::string Hex4(std::size_t value)
    {
        char text[24];
        std::snprintf(text, sizeof text, "0x%04zX", value);
        return text;
    }

    std::string HexBytes(const std::vector<std::uint8_t>& bytes, bool more)
    {
        std::string text;
        char one[4];
        for (const std::uint8_t b : bytes) {
            std::snprintf(one, sizeof one, "%02X", b);
            text += (text.empty() ? "" : " ") + std::string(one);
        }
        if (more)
            text += " …";
        return text.empty() ? "—" : text;
    }

    std::string NewField(std::size_t at)
    {
        namespace N = new_image;
        if (at < N::kFiscalAreaEnd) {
            const std::size_t slot = at / N::kFiscalSlotSize + 1, in = at % N::kFiscalSlotSize;
            const char* field = in < N::fiscal::kRegistration ? "дата"
                : in < N::fiscal::kTaxpayer                   ? "регистрационный номер"
                : in < N::fiscal::kShift                      ? "ИНН"
                : in < N::fiscal::kPassword                   ? "номер смены"
                                                              : "пароль";
            return "фискализация " + std::to_string(slot) + ", " + field;
        }
        if (at >= N::kSerialOffset && at < N::kSerialEnd)
            return "заводской номер";
        if (at >= N::kShiftAreaOffset && at < N::kShiftAreaEnd) {
            const std::size_t slot = (at - N::kShiftAreaOffset) / N::kShiftSlotSize + 1;
            const std::size_t in = (at - N::kShiftAreaOffset) % N::kShiftSlotSize;
            const char* field = in < N::shift::kTotal ? "дата" : in < N::shift::kChecksum ? "итог" : "КС";
            return "смена " + std::to_string(slot) + ", " + field;
        }
        if (at == N::kEndMarkOffset)
            return "метка конца (55h)";
        return "резерв";
    }

    std::string OldField(std::size_t at)
    {
        namespace O = old_dump;
        if (at == O::kFormatOffset)
            return "байт формата";
        if (at < O::kSerialOffset + O::kSerialSize)
            return "заводской номер";
        if (at >= O::kFiscalAreaOffset && at < O::kFiscalAreaEnd) {
            const std::size_t slot = (at - O::kFiscalAreaOffset) / O::kFiscalSlotSize + 1;
            const std::size_t in = (at - O::kFiscalAreaOffset) % O::kFiscalSlotSize;
            const char* field = in < O::fiscal::kShift ? "дата и время"
                : in < O::fiscal::kRegistration        ? "номер смены"
                : in < O::fiscal::kFlags               ? "регистрационный номер"
                : in < O::fiscal::kText                ? "флаги"
                : in < O::fiscal::kPassword            ? "текст (ИНН)"
                : in < O::fiscal::kChecksum            ? "пароль"
                                                       : "КС";
            return "фискализация " + std::to_string(slot) + ", " + field;
        }
        if (at >= O::kShiftAreaOffset && at < O::kShiftAreaEnd) {
            const std::size_t n = (at - O::kShiftAreaOffset) / O::kShiftRecordSize + 1;
            const std::size_t in = (at - O::kShiftAreaOffset) % O::kShiftRecordSize;
            const char* field = in < O::shift::kTotal ? "дата" : in < O::shift::kChecksum ? "итог" : "КС";
            return "смена " + std::to_string(n) + ", " + field;
        }
        return "не используется";
    }

} // namespace

std::string FiscalFieldAt(const ByteBuffer& image, std::size_t offset)
{
    if (image.Size() == new_image::kSize && image.Data()[new_image::kEndMarkOffset] == new_image::kEndMark)
        return NewField(offset);
    if (!image.Empty() && image.Data()[0] == old_dump::kFormat)
        return OldField(offset);
    return std::string();
}

WriteDifference CompareWrite(const ByteBuffer& image, const ByteBuffer& readBack, MemoryObject object)
{
    WriteDifference difference;
    difference.compared = image.Size();
    const std::size_t available = readBack.Size();
    const auto differs = [&](std::size_t i) {
        if (i >= available)
            return true;
        if (object == Clock && i == 0)
            return false;
        return image.Data()[i] != readBack.Data()[i];
    };
    for (std::size_t i = 0; i < image.Size();) {
        if (!differs(i)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < image.Size() && differs(end))
            ++end;
        if (difference.first == 0)
            difference.first = i + 1;
        difference.differing += end - i;
        if (difference.ranges.size() < kShownRanges) {
            DifferingRange range;
            range.offset = i;
            range.length = end - i;
            const std::size_t shown = std::min(range.length, kShownBytes);
            range.expected.assign(image.Data() + i, image.Data() + i + shown);
            if (i < available)
                range.read.assign(readBack.Data() + i, readBack.Data() + std::min(i + shown, available));
            if (object == FiscalMemory) {
                range.field = FiscalFieldAt(image, i);
                const std::string last = FiscalFieldAt(image, end - 1);
                if (!last.empty() && last != range.field)
                    range.field += " … " + last;
            }
            difference.ranges.push_back(std::move(range));
        }
        i = end;
    }
    return difference;
}

std::vector<std::string> ExplainDifference(const WriteDifference& difference)
{
    std::vector<std::string> lines;
    if (difference.first == 0)
        return lines;
    lines.push_back("Различаются " + BytesText(difference.differing) + " из "
        + std::to_string(difference.compared)
        + (difference.ranges.size() > 1 ? ", первые расхождения:" : ":"));
    for (std::size_t n = 0; n < difference.ranges.size(); ++n) {
        const DifferingRange& r = difference.ranges[n];
        std::string line = std::to_string(n + 1) + ") " + Hex4(r.offset);
        if (r.length > 1)
            line += "–" + Hex4(r.offset + r.length - 1);
        line += " (" + BytesText(r.length) + "): ожидалось "
            + HexBytes(r.expected, r.length > r.expected.size()) + ", прочитано "
            + (r.read.empty() ? std::string("ничего (чтение кончилось раньше)")
                              : HexBytes(r.read, r.length > r.read.size()));
        if (!r.field.empty())
            line += " — " + r.field;
        lines.push_back(line);
    }
    return lines;
}

} // namespace kelvor
