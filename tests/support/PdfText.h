// A PDF read back as its reader would: the text pdftotext (poppler-utils)
// finds in it, page by page in its layout.
#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace kelvor::test {

// The text of the document, or "<pdftotext ...>" saying why there is none.
inline QString PdfText(const QString& pdf, const QStringList& options = { QStringLiteral("-layout") })
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), options + QStringList { pdf, QStringLiteral("-") });
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return QStringLiteral("<pdftotext failed: %1 %2>")
            .arg(process.errorString(), QString::fromUtf8(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The words of the text, split at blanks.
inline QStringList PdfWords(const QString& text)
{
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

} // namespace kelvor::test
