// What the viewer and "kelvor-cli info" show of an old fiscal memory dump:
// the factory number and the two tables, as display texts. One place, so the
// window and the command line cannot drift apart.
#pragma once

#include "LocaleFormats.h"
#include "NewImage.h"

#include <ByteBuffer.h>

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

// Parses the dump and builds the texts. Throws Failure with "Считанная
// прошивка имеет несоответствующий формат!" when the dump is not a whole dump of
// the old layout; the reader's date and time failures pass on. The password
// column holds the numbers in the clear: mask them with PasswordCell.
InfoView ReadInfo(const ByteBuffer& dump, const LocaleFormats& formats);

// The same view of an image of the new layout (ReadNewImage): the same
// headings and columns; what the new layout does not hold stays empty (the
// time, the checksum of a fiscalization, the decimal places). Dates in the
// user's short date format, totals from their hundredths as in the old view,
// the shift slot's own checksum as the verdict. A field that holds no packed
// decimal number shows its half-bytes as hexadecimal digits. Throws the
// reader's Failure for bytes that are no new-layout image.
InfoView ReadNewImageInfo(const ByteBuffer& image, const LocaleFormats& formats);

// Which reader a file is read with: the one that accepts it (a new image is
// told by its bytes, see NewImage.h; anything else goes to the old reader),
// or the one asked for.
enum class DumpLayout { Detect, Old, New };
InfoView ReadAnyInfo(
    const ByteBuffer& dump, const LocaleFormats& formats, DumpLayout layout = DumpLayout::Detect);
InfoView NewImageInfo(const NewImage& image, const LocaleFormats& formats);

// The parts of ReadInfo, for lists already parsed.
QString FactoryNumberText(const std::string& serialNumber);
InfoTable FiscalizationTable(const std::vector<std::string>& fiscalizationList);
InfoTable ShiftTable(const std::vector<std::string>& shiftTotalList, const LocaleFormats& formats);

// A total's text (written with the locale's separator) shown with two
// decimals and a period, right-aligned in 14 characters; half rounds up,
// worked on the decimal digits.
QString TotalColumnText(const std::string& totalText, QChar decimalPoint);

} // namespace kelvor
