// The one way between the program's texts (std::string, UTF-8) and Qt's.
#pragma once

#include <QString>

#include <string>

namespace kelvor {

inline QString QtText(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

inline std::string StdText(const QString& text)
{
    return text.toStdString();
}

} // namespace kelvor
