// What the new layout cannot hold of an old fiscal memory: the image built
// from the old dump is read back with the new-layout reader and compared,
// record by record and field by field, with the old memory's values taken as
// exact decimals. Dropped by the layout on purpose, and so never a loss: the
// time of a fiscalization, its flags, the checksum verdicts and the decimal
// places of a total.
#pragma once

#include "NewImage.h"
#include "OldDump.h"

#include <ByteBuffer.h>

#include <string>
#include <vector>

namespace kelvor {

// One value the new memory will hold differently. UTF-8 texts.
struct LossEntry {
    std::string record; // "Запись 2", "Смена 1734"; empty for the factory number
    std::string field; // as the viewer's column headings: "Дата", "Итог", "РНМ", "ИНН", "Пароль", "Смена"; or
                       // "Заводской номер"
    std::string oldValue; // exact: "1234.567", "15.03.2100", "-1"
    std::string
        newValue; // what the image holds: "1234.56", "15.03.20A0" (half-bytes that are no digit as letters)
};

// The record numbers are the viewer's row numbers: fiscalization records
// counted from 1 in the order of the list, shifts by their record number.
std::vector<LossEntry> FindLosses(const OldMemory& old, const NewImage& image);

// Reads both and compares. Throws Failure with "Считанная прошивка имеет
// несоответствующий формат!" when the dump is not an old dump, the reader's
// date and time failures, or the new-layout reader's failure for the image.
std::vector<LossEntry> FindLosses(const ByteBuffer& dump, const ByteBuffer& image);

// One Russian line (UTF-8): "Смена 1734, Итог: было 1234.567, станет 1234.56".
std::string LossLine(const LossEntry& entry);

} // namespace kelvor
