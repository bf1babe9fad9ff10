/*
 * Lays out a fiscal report or a conversion act as an A4 PDF held in memory, and settles which file
 * name a saved report gets. The content of a document is a lambda that calls a printer; the
 * printer measures text and tables, draws them at the sheet's current height and moves that height
 * down, while the sheet starts new pages and draws footers. Print runs the same lambda twice,
 * first without a painter to learn the number of pages. The lambda must therefore ask for the same
 * layout both times, and drawing may change nothing that affects a position.
 */
#include "windows/ReportPdf.h"

#include <core/FileIo.h>

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>

#include <algorithm>
#include <optional>

#if !QT_CONFIG(pdf)
#error "Qt Gui is built without its PDF writer"
#endif

namespace kelvor {

namespace {

    // SetUp gives this to the writer and Sheet uses it to read the page size, so painter units and
    // layout units are the same dots.
    constexpr int kResolution = 300; // dots per inch of the drawing

    double Mm(double mm)
    {
        // An inch is 25.4 mm, so Mm(8) is 8 * 300 / 25.4, about 94.5 units.
        return mm * kResolution / 25.4;
    }

    QFont Face(double points, bool bold = false)
    {
        // The sans-serif hint lets Qt choose a similar face where Arial is not installed. Widths
        // then differ, but both runs measure the same substitute.
        QFont font(QStringLiteral("Arial"));
        font.setStyleHint(QFont::SansSerif);
        font.setPointSizeF(points);
        font.setBold(bold);
        return font;
    }

    // The pages as they are filled from top to bottom. Run twice: first
    // without a painter, to count the pages, then drawing, so that every page
    // says how many there are.
    class Sheet {
    public:
        Sheet(QPdfWriter& writer, QPainter* painter, QString footer, int pages)
            : writer_(writer)
            , painter_(painter)
            , footer_(std::move(footer))
            , pages_(pages)
        {
            // The paint rectangle already excludes the margins, and the painter's origin is its
            // corner, so only its size is used. With the layout from SetUp that is 178 by 270 mm,
            // of which 262 mm remain for the content. The writer must have been through SetUp
            // before this point.
            const QRect paint = writer.pageLayout().paintRectPixels(kResolution);
            area_ = QRectF(0, 0, paint.width(), paint.height() - Mm(8)); // the footer's band below
            y_ = area_.top();
        }

        double Width() const { return area_.width(); }
        double Y() const { return y_; }
        int Page() const { return page_; }
        bool Drawing() const { return painter_ != nullptr; }
        // Dereferences a null pointer during the counting run, so callers check Drawing() first.
        QPainter& Painter() { return *painter_; }

        // Moves to a new page unless height more fits on this one; true when
        // it did.
        bool Need(double height)
        {
            // At the top of a page the block stays even when it is too tall, since a fresh page
            // would offer no more room and would only leave a blank one behind. The exact
            // comparison works because NewPage assigns this very value.
            if (y_ + height <= area_.bottom() || y_ == area_.top())
                return false;
            NewPage();
            return true;
        }
        // Does not look at the end of the page; room has to be asked for with Need beforehand.
        void Advance(double height) { y_ += height; }

        void NewPage()
        {
            // The footer belongs to the page being left, so it is drawn before the writer moves on
            // and before the number goes up. The number and the height change in both runs, which
            // is how the counting run finds the total.
            Footer();
            if (painter_ != nullptr)
                writer_.newPage();
            ++page_;
            y_ = area_.top();
        }

        // NewPage draws footers only for pages that are left, so the last page gets its footer
        // here.
        void Finish() { Footer(); }

        void Text(const QRectF& box, int flags, const QString& text, const QFont& font)
        {
            // Text leaves the height alone in either run; the caller advances it, so counting and
            // drawing stay in step.
            if (painter_ == nullptr)
                return;
            painter_->setFont(font);
            painter_->setPen(Qt::black);
            painter_->drawText(box, flags, text);
        }

    private:
        void Footer()
        {
            if (painter_ == nullptr)
                return;
            const QFont font = Face(8);
            // The band starts 3 mm below the content and is 5 mm high, which fills the 8 mm held
            // back in the constructor. The rule above it lies 1 mm higher, still clear of the
            // content.
            const QRectF band(area_.left(), area_.bottom() + Mm(3), area_.width(), Mm(5));
            painter_->setPen(QPen(Qt::black, Mm(0.2)));
            painter_->drawLine(
                QPointF(band.left(), band.top() - Mm(1)), QPointF(band.right(), band.top() - Mm(1)));
            Text(band, Qt::AlignLeft | Qt::AlignVCenter, footer_, font);
            Text(band, Qt::AlignRight | Qt::AlignVCenter,
                QStringLiteral("Страница %1 из %2").arg(page_).arg(pages_), font);
        }

        QPdfWriter& writer_;
        // Null during the counting run.
        QPainter* painter_;
        QString footer_;
        // Zero during the counting run, where Footer returns before using it.
        int pages_;
        QRectF area_;
        double y_ = 0;
        int page_ = 1;
    };

    // The text broken into lines of at most width, at word boundaries (a word
    // longer than a line is broken where it must).
    QStringList Wrap(const QString& text, const QFont& font, QPaintDevice* device, double width)
    {
        // The device makes the line breaks follow the PDF's resolution and not the screen's.
        QTextLayout layout(text, font, device);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QStringList lines;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // A line includes the space it was broken at, which would shift aligned text; trimming
            // also removes any indentation at the start.
            lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        // Callers get at least one line, so a fact with an empty value still takes up a row and
        // the next label does not land on top of it.
        if (lines.isEmpty())
            lines.append(QString());
        return lines;
    }

    // Turns the parts of a document into calls on the sheet. Each part is drawn at the sheet's
    // current height and moves it down by the same amount whether or not there is a painter. Fonts
    // are measured against the writer, so widths are in the units the sheet uses.
    class Printer {
    public:
        Printer(QPdfWriter& writer, Sheet& sheet)
            : writer_(writer)
            , sheet_(sheet)
            , body_(Face(9.5))
            , bold_(Face(9.5, true))
            , small_(Face(8.5))
            , smallBold_(Face(8.5, true))
            , line_(QFontMetricsF(body_, &writer).lineSpacing())
        {
        }

        // Asks for no room, so it belongs at the top of the first page, where both documents call
        // it.
        void Title(const QString& title, const QString& kind)
        {
            const QFont font = Face(15, true);
            const double height = QFontMetricsF(font, &writer_).lineSpacing() * 1.3;
            sheet_.Text(
                QRectF(0, sheet_.Y(), sheet_.Width(), height), Qt::AlignLeft | Qt::AlignVCenter, title, font);
            sheet_.Advance(height);
            if (!kind.isEmpty()) {
                sheet_.Text(QRectF(0, sheet_.Y(), sheet_.Width(), line_), Qt::AlignLeft, kind, body_);
                sheet_.Advance(line_);
            }
            Gap(0.6);
        }

        void Heading(const QString& text, double keepBelow = 0)
        {
            // keepBelow is room that must follow on the same page, so that a heading is not left
            // alone at the foot. It is only checked here, not used up.
            sheet_.Need(line_ * 1.4 + keepBelow);
            sheet_.Text(QRectF(0, sheet_.Y(), sheet_.Width(), line_ * 1.4), Qt::AlignLeft | Qt::AlignVCenter,
                text, Face(11, true));
            sheet_.Advance(line_ * 1.5);
        }

        // May move past the end of the page; the next Need then starts a new one.
        void Gap(double lines) { sheet_.Advance(line_ * lines); }

        // "label: value" pairs, the labels in a column of their own; a long
        // value wraps within its column.
        void Facts(const QList<ReportFact>& facts)
        {
            double labelWidth = 0;
            const QFontMetricsF metrics(bold_, &writer_);
            for (const ReportFact& fact : facts)
                labelWidth = std::max(labelWidth, metrics.horizontalAdvance(fact.label + u':'));
            // The value column begins 3 mm after the widest label, yet labels never take more than
            // half the sheet, so values keep room to wrap.
            labelWidth = std::min(labelWidth + Mm(3), sheet_.Width() / 2);
            const double valueWidth = sheet_.Width() - labelWidth;
            for (const ReportFact& fact : facts) {
                const QStringList lines = Wrap(fact.value, body_, &writer_, valueWidth);
                // Room is asked for the whole value at once, so a wrapped value moves to the next
                // page together with its label.
                sheet_.Need(line_ * double(lines.size()));
                sheet_.Text(
                    QRectF(0, sheet_.Y(), labelWidth, line_), Qt::AlignLeft, fact.label + u':', bold_);
                for (const QString& text : lines) {
                    sheet_.Text(
                        QRectF(labelWidth, sheet_.Y(), valueWidth, line_), Qt::AlignLeft, text, body_);
                    sheet_.Advance(line_);
                }
            }
        }

        void Lines(const QStringList& lines, const QFont* font = nullptr)
        {
            const QFont& face = font != nullptr ? *font : body_;
            for (const QString& line : lines) {
                // Continuation lines are indented by 4 mm, so all parts are wrapped 4 mm narrower
                // to keep the indented ones within the sheet.
                const QStringList parts = Wrap(line, face, &writer_, sheet_.Width() - Mm(4));
                for (qsizetype i = 0; i < parts.size(); ++i) {
                    // Room is asked line by line, so a long list can run on over several pages.
                    sheet_.Need(line_);
                    sheet_.Text(QRectF(i == 0 ? 0 : Mm(4), sheet_.Y(), sheet_.Width(), line_), Qt::AlignLeft,
                        parts[i], face);
                    sheet_.Advance(line_);
                }
            }
        }

        // Fits each column to its widest cell, shrinks the columns if the sheet is too narrow,
        // then draws row by row. Horizontal rules come with the rows; the vertical ones are drawn
        // once per page, when the height of the table on it is known.
        void Table(const ReportTable& table)
        {
            const QFontMetricsF metrics(small_, &writer_);
            const QFontMetricsF boldMetrics(smallBold_, &writer_);
            const double pad = Mm(1.2);
            QList<double> widths;
            for (const QString& header : table.headers)
                widths.append(boldMetrics.horizontalAdvance(header) + 2 * pad);
            for (qsizetype r = 0; r < table.rows.size(); ++r) {
                const QStringList& row = table.rows[r];
                // value(r) gives false beyond the end of the list, so bad may be shorter than
                // rows. Bold text is wider and has to be measured as it will be drawn.
                const QFontMetricsF& face = table.bad.value(r) ? boldMetrics : metrics; // drawn in bold
                for (qsizetype c = 0; c < row.size() && c < widths.size(); ++c)
                    widths[c] = std::max(widths[c], face.horizontalAdvance(row[c]) + 2 * pad);
            }
            double total = 0;
            for (double w : widths)
                total += w;
            // All columns shrink by one factor: on a sheet 178 mm wide, columns of 100 and 256 mm
            // become 50 and 128 mm. A table that is narrower than the sheet is not stretched.
            if (total > sheet_.Width())
                for (double& w : widths)
                    w *= sheet_.Width() / total;
            const double rowHeight = metrics.lineSpacing() + Mm(1.2);

            // Two rows are kept with the heading: the header row and the first row of data.
            Heading(table.heading, 2 * rowHeight);
            if (table.rows.isEmpty()) {
                Lines({ QStringLiteral("(записей нет)") });
                return;
            }
            // Where the vertical rules start on the current page; set again after each page break.
            double top = sheet_.Y();
            HeaderRow(table, widths, rowHeight);
            for (qsizetype r = 0; r < table.rows.size(); ++r) {
                // Need is not used here because it would turn the page at once, and the vertical
                // rules of the old page have to be drawn before that. The header row is then
                // repeated on the new page.
                if (sheet_.Y() + rowHeight > PageBottom()) {
                    Columns(widths, top, sheet_.Y());
                    sheet_.NewPage();
                    top = sheet_.Y();
                    HeaderRow(table, widths, rowHeight);
                }
                Row(table, r, widths, rowHeight);
            }
            Columns(widths, top, sheet_.Y());
            if (table.BadCount() > 0) {
                Gap(0.3);
                Lines({ QStringLiteral(
                    "Записей с неверной контрольной суммой: %1 (выделены цветом, КС «неверна»).")
                            .arg(table.BadCount()) });
            }
        }

        // The signature lines, kept together on one page.
        void Signatures(const QStringList& who, const QString& madeAt)
        {
            const double height = line_ * (2.5 * double(who.size()) + 2);
            sheet_.Need(height);
            Gap(1);
            if (!madeAt.isEmpty()) {
                sheet_.Text(QRectF(0, sheet_.Y(), sheet_.Width(), line_), Qt::AlignLeft, madeAt, body_);
                Gap(1.5);
            }
            // Across the sheet: 35 mm for the label, 45 mm for the signature, 60 mm for the name
            // and the rest for the date, with 5 mm between the lines. On the 178 mm sheet the date
            // gets 28 mm.
            const double labelWidth = Mm(35);
            for (const QString& person : who) {
                // The rule lies one text line down, with the label resting near it and the small
                // captions hanging 0.5 mm below. The 2.5 lines advanced per person cover both.
                const double y = sheet_.Y() + line_;
                sheet_.Text(QRectF(0, sheet_.Y(), labelWidth, line_ * 1.2), Qt::AlignLeft | Qt::AlignBottom,
                    person, bold_);
                if (sheet_.Drawing()) {
                    QPainter& painter = sheet_.Painter();
                    painter.setPen(QPen(Qt::black, Mm(0.2)));
                    painter.drawLine(QPointF(labelWidth, y), QPointF(labelWidth + Mm(45), y));
                    painter.drawLine(QPointF(labelWidth + Mm(50), y), QPointF(labelWidth + Mm(110), y));
                    painter.drawLine(QPointF(labelWidth + Mm(115), y), QPointF(sheet_.Width(), y));
                }
                const QFont hint = Face(7);
                const double below = y + Mm(0.5);
                sheet_.Text(QRectF(labelWidth, below, Mm(45), line_), Qt::AlignHCenter | Qt::AlignTop,
                    QStringLiteral("подпись"), hint);
                sheet_.Text(QRectF(labelWidth + Mm(50), below, Mm(60), line_),
                    Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("фамилия, инициалы"), hint);
                sheet_.Text(QRectF(labelWidth + Mm(115), below, sheet_.Width() - labelWidth - Mm(115), line_),
                    Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("дата"), hint);
                sheet_.Advance(line_ * 2.5);
            }
        }

    private:
        double PageBottom() const
        {
            // Has to match the bottom of the sheet's area, including the 8 mm for the footer;
            // otherwise table rows and other content would break pages at different heights.
            const QRect paint = writer_.pageLayout().paintRectPixels(kResolution);
            return paint.height() - Mm(8);
        }

        void HeaderRow(const ReportTable& table, const QList<double>& widths, double height)
        {
            if (sheet_.Drawing()) {
                QPainter& painter = sheet_.Painter();
                // The fill comes first, as it would otherwise cover the text and the rules.
                painter.fillRect(QRectF(0, sheet_.Y(), Sum(widths), height), QColor(230, 230, 230));
            }
            // No column has the index -1, so every header is aligned left.
            Cells(table.headers, widths, height, smallBold_, -1);
            // Drawn before and after the advance, these give the top and bottom edges of the
            // header row.
            Rule(widths);
            sheet_.Advance(height);
            Rule(widths);
        }

        void Row(const ReportTable& table, qsizetype r, const QList<double>& widths, double height)
        {
            const bool bad = table.bad.value(r);
            if (bad && sheet_.Drawing())
                sheet_.Painter().fillRect(QRectF(0, sheet_.Y(), Sum(widths), height), QColor(255, 205, 205));
            Cells(table.rows[r], widths, height, bad ? smallBold_ : small_, table.rightColumn);
            sheet_.Advance(height);
            // Only the lower edge is needed: the upper one was drawn by the row above or by the
            // header.
            Rule(widths);
        }

        void Cells(const QStringList& cells, const QList<double>& widths, double height, const QFont& font,
            int rightColumn)
        {
            if (!sheet_.Drawing())
                return;
            QPainter& painter = sheet_.Painter();
            painter.setFont(font);
            painter.setPen(Qt::black);
            const double pad = Mm(1.2);
            double x = 0;
            // The widths decide the number of cells, one for each header. A shorter row gets empty
            // cells from value(c), and cells beyond the last header are not drawn.
            for (qsizetype c = 0; c < widths.size(); ++c) {
                const QRectF box(x + pad, sheet_.Y(), widths[c] - 2 * pad, height);
                painter.drawText(box, (c == rightColumn ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                    cells.value(c));
                x += widths[c];
            }
        }

        void Rule(const QList<double>& widths)
        {
            if (!sheet_.Drawing())
                return;
            QPainter& painter = sheet_.Painter();
            painter.setPen(QPen(QColor(120, 120, 120), Mm(0.15)));
            painter.drawLine(QPointF(0, sheet_.Y()), QPointF(Sum(widths), sheet_.Y()));
        }

        // Draws one line more than there are columns, since the left edge of the table counts too.
        void Columns(const QList<double>& widths, double top, double bottom)
        {
            if (!sheet_.Drawing())
                return;
            QPainter& painter = sheet_.Painter();
            painter.setPen(QPen(QColor(120, 120, 120), Mm(0.15)));
            double x = 0;
            painter.drawLine(QPointF(x, top), QPointF(x, bottom));
            for (double w : widths) {
                x += w;
                painter.drawLine(QPointF(x, top), QPointF(x, bottom));
            }
        }

        static double Sum(const QList<double>& widths)
        {
            double total = 0;
            for (double w : widths)
                total += w;
            return total;
        }

        QPdfWriter& writer_;
        Sheet& sheet_;
        QFont body_, bold_, small_, smallBold_;
        // The line spacing of the body font, in dots; gaps and heights are given as multiples of
        // it.
        double line_;
    };

    // Both writers in Print must be set up alike, or the page count of the first run would not
    // hold for the second. It has to come before the Sheet, which reads the layout, and before the
    // painter begins the first page.
    void SetUp(QPdfWriter& writer, const QString& title)
    {
        writer.setResolution(kResolution);
        // The margins are left, top, right and bottom, so the wider 20 mm one is on the left.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
            QMarginsF(20, 15, 12, 12), QPageLayout::Millimeter));
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("Kelvor"));
    }

    // Lays the document out twice (see Sheet) into PDF bytes.
    template <typename Content> QByteArray Print(const QString& title, const QString& footer, Content content)
    {
        QByteArray bytes;
        int pages = 0;
        {
            // This writer serves only for measuring: no painter is opened on it, and its buffer is
            // dropped at the end of the block.
            QBuffer sink;
            sink.open(QIODevice::WriteOnly);
            QPdfWriter writer(&sink);
            SetUp(writer, title);
            Sheet sheet(writer, nullptr, footer, 0);
            Printer printer(writer, sheet);
            content(printer);
            // Pages are numbered from 1, so the number of the last page is also the total.
            pages = sheet.Page();
        }
        QBuffer sink(&bytes);
        sink.open(QIODevice::WriteOnly);
        QPdfWriter writer(&sink);
        SetUp(writer, title);
        QPainter painter(&writer);
        Sheet sheet(writer, &painter, footer, pages);
        Printer printer(writer, sheet);
        content(printer);
        // The last footer needs an active painter, so it comes before end(), which in turn makes
        // the writer complete the PDF in bytes before they are returned.
        sheet.Finish();
        painter.end();
        return bytes;
    }

} // namespace

QByteArray FiscalReportPdf(const FiscalReport& report)
{
    // The footer presents the value of the first fact as the serial number, so the order of
    // report.facts matters. With no facts the number stays blank.
    const QString number = report.facts.isEmpty() ? QString() : report.facts.first().value;
    return Print(report.title, report.title + QStringLiteral(", заводской номер ") + number,
        [&report](Printer& printer) {
            printer.Title(report.title, report.kind);
            printer.Facts(report.facts);
            printer.Gap(0.6);
            printer.Heading(QStringLiteral("Итого"));
            printer.Facts(report.summary);
            printer.Gap(0.6);
            // Without a heading the whole loss section is left out, its lines included; the
            // conversion act below prints its own in every case.
            if (!report.lossHeading.isEmpty()) {
                printer.Heading(report.lossHeading);
                printer.Lines(report.lossLines);
                printer.Gap(0.6);
            }
            printer.Table(report.fiscalization);
            printer.Gap(0.8);
            printer.Table(report.shifts);
            printer.Signatures(report.signatures, report.madeAt);
        });
}

QByteArray ConversionActPdf(const ConversionAct& act)
{
    return Print(act.title, act.title, [&act](Printer& printer) {
        printer.Title(act.title, QString());
        printer.Facts(act.facts);
        printer.Gap(0.6);
        printer.Heading(QStringLiteral("Запись и проверка"));
        printer.Lines({ act.verdict });
        printer.Gap(0.6);
        printer.Heading(act.lossHeading);
        printer.Lines(act.lossLines);
        printer.Signatures(act.signatures, QString());
    });
}

void SaveConversionActPdf(const std::string& path, const ByteBuffer& oldDump, const OldMemory& old,
    const ByteBuffer& image, const ActRequest& request, const LocaleFormats& formats)
{
    // The PDF is complete in memory before the file is written, and pdf keeps the bytes alive
    // during the call.
    const QByteArray pdf = ConversionActPdf(MakeConversionAct(oldDump, old, image, request, formats));
    SaveFileBytes(path, reinterpret_cast<const std::uint8_t*>(pdf.constData()), std::size_t(pdf.size()));
}

QString ReportDialogFilter()
{
    // Pairs of description and pattern. ReportPath takes type 1 as CSV, which is the second entry
    // counted from zero, so a change of order here concerns that function too.
    return QStringLiteral("Отчёт о фискальной памяти (*.pdf)|*.pdf|Итоги смен, CSV (*.csv)|*.csv");
}

bool IsCsvName(const QString& path)
{
    return path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
}

namespace {

    bool IsReportName(const QString& path)
    {
        return IsCsvName(path) || path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive);
    }

} // namespace

// A known extension in the name wins over the chosen type. With type 0, "a" becomes "a.pdf" and
// "a.csv" stays as it is. With type 1, "a" becomes "a.csv".
QString ReportPath(const QString& chosen, int type)
{
    const QString typeExtension = type == 1 ? QStringLiteral(".csv") : QStringLiteral(".pdf");
    // Removes an extension that was added to a name already having one: "a.csv.pdf" with type 0
    // gives "a.csv". For plain "a.pdf" the remainder "a" is no report name, so the name is kept
    // whole. This comparison respects case, unlike IsReportName.
    if (chosen.endsWith(typeExtension)) {
        const QString typed = chosen.chopped(typeExtension.size());
        if (IsReportName(typed))
            return typed;
    }
    return IsReportName(chosen) ? chosen : chosen + typeExtension;
}

} // namespace kelvor
