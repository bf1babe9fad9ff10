// What the new layout cannot hold of an old fiscal memory: the image built
// from the old memory is read back with the new-layout reader and compared,
// record by record and field by field, with the old memory's values taken as
// exact decimals. Dropped by the layout on purpose, and so never a loss: the
// time of a fiscalization, its flags, its checksum verdict and the decimal
// places of a total. Reported besides: a shift total whose old checksum was
// bad (the new slot gets a good one) and records after the end of the old
// shift list (the new memory never gets them).
#pragma once

#include "images/LocaleFormats.h"
#include "images/NewImage.h"
#include "images/OldDump.h"

#include <core/ByteBuffer.h>

#include <string>
#include <vector>

namespace kelvor {

// Where the viewer of the converted image shows a value.
enum class LossPlace { Elsewhere, FactoryNumber, Fiscalization, Shift };

// One value the new memory will hold differently. UTF-8 texts, values shown
// as "info" and the viewer show them (dates in the user's short date
// format, totals with two decimals).
struct LossEntry {
    std::string record; // "Фискализация №3" (the old slot), "Смена 24" (the old record); or empty
    std::string field; // "Дата", "Номер смены", "РНМ", "ИНН", "Пароль", "Итог", "КС", "Заводской номер"
    std::string what; // "было 1.01 (точно 1.005), будет округлено вниз до 1.00"
    LossPlace place = LossPlace::Elsewhere;
    int row = -1; // the row in the converted image's table, from 0
    int column = -1; // the column of that table (InfoTable: 0 is the row title)
};

std::vector<LossEntry> FindLosses(const OldMemory& old, const NewImage& image, const LocaleFormats& formats);

// One Russian line (UTF-8), control characters escaped:
// "Смена 1734, Итог: было 1234.57 (точно 1234.567), будет округлено вниз до 1234.56".
std::string LossLine(const LossEntry& entry);

// The losses as the engineer reads them: a heading, then one line each,
// however many there are (the window shows them in a field that scrolls, the
// terminal scrolls by itself). UTF-8, lines ended by "\n".
std::string LossReportText(const std::vector<LossEntry>& losses);

} // namespace kelvor
