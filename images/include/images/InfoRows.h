// What the viewer and "kelvor-cli info" show of an old fiscal memory dump:
// the factory number and the two tables, as display texts. One place, so the
// window and the command line cannot drift apart.
#pragma once

#include "images/LayoutCheck.h"
#include "images/LocaleFormats.h"
#include "images/NewImage.h"
#include "images/OldDump.h"

#include <core/ByteBuffer.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace kelvor {

struct InfoTable {
    QStringList headers; // column 0 first (empty)
    QList<QStringList> rows; // each as wide as headers; column 0 "Запись 1", "Смена 1" ...
};

// Every text taken from a memory (the factory number, the taxpayer number)
// shows its control characters as visible escapes (VisibleText).
struct InfoView {
    QString factoryNumber; // up to its first zero byte
    InfoTable fiscalization; // Дата, Время, Смена, РНМ, ИНН, Пароль, КС
    InfoTable shifts; // Дата, Итог, Точка, КС
};

// The column of the register's password in the fiscalization table.
constexpr int kPasswordColumn = 6;
// Shown in place of a password: eight bullets, whatever its length.
QString PasswordMask();
// The password cell as shown: the number itself only when asked for.
QString PasswordCell(const QString& password, bool showPasswords);

// The view of old records (ParseDump). The password column holds the
// numbers in the clear: mask them with PasswordCell.
InfoView OldDumpInfo(const OldMemory& memory, const LocaleFormats& formats);

// The same view of an image of the new layout (ReadNewImage): the same
// headings and columns; what the new layout does not hold stays empty (the
// time, the checksum of a fiscalization, the decimal places). Dates in the
// user's short date format, totals from their hundredths as in the old view,
// the shift slot's own checksum as the verdict. A field that holds no packed
// decimal number shows "искажено" and its half-bytes in brackets.
InfoView NewImageInfo(const NewImage& image, const LocaleFormats& formats);

// The view of a file already read (CheckLayout), with the reader that reads
// it cleanly, or with the one asked for. A file neither reads cleanly is
// refused (RefuseLayout); one the reader asked for refuses, with that
// reader's refusal (RefusalMessage). usedLayout, when given, is set to the
// reader used.
InfoView MemoryInfo(const LayoutCheck& check, const LocaleFormats& formats,
    DumpLayout layout = DumpLayout::Detect, DumpLayout* usedLayout = nullptr);
// The same of bytes not yet read: CheckLayout, then MemoryInfo.
InfoView ReadAnyInfo(const ByteBuffer& dump, const LocaleFormats& formats,
    DumpLayout layout = DumpLayout::Detect, DumpLayout* usedLayout = nullptr);

// The factory number of the old memory as shown: up to its first zero byte.
QString FactoryNumberText(const std::string& serialNumber);

// The parts of the views, also used by the loss report so that it shows each
// value as the viewer does.
// A total as the viewer's column shows it, not padded: the exact value
// total / 10^places rounded to two decimals, half up ("1.01" for 1.005).
std::string TotalShown(std::uint64_t total, int places);
// The exact value with a period, trailing zeros dropped ("1.005", "12").
std::string TotalExact(std::uint64_t total, int places);
// A total of the new layout in hundredths, "1234.56"; "искажено [C1 47 ...]"
// when its half-bytes are no decimal number.
std::string HundredthsShown(const PackedNumber& total);
// A number of the new layout: its value, or "искажено [C3 45]".
std::string PackedShown(const PackedNumber& number);
// A date of the new layout: in the short date format when it is a real date,
// else its day, month and year as digits ("29.02.2001"), a year whose byte
// holds no packed decimal as "год искажён [A0]".
QString NewDateText(int day, int month, const PackedNumber& year, const LocaleFormats& formats);

} // namespace kelvor
