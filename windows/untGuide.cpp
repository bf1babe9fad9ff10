/*
 * Shows the Markdown guide in a text browser and keeps its pictures within the width of the view.
 * ShowGuide loads the start page, fits the pictures and remembers who had the keyboard before the
 * window takes it; hiding the window drops that memory. A resize of the viewport also leads to
 * FitPictures, which repeats FitPicturesTo with less room until the laid out text fits or its
 * passes run out. The sizes are written into the document's own image formats, so a page loaded
 * anew has to be fitted again.
 */
#include "windows/untGuide.h"

#include "windows/FocusReturn.h"

#include <QBuffer>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// A picture's own size, from the document's resources or, before the layout
// has asked for it, from the browser's.
QSize PictureSize(QTextBrowser* browser, const QString& name)
{
    QVariant picture = browser->document()->resource(QTextDocument::ImageResource, QUrl(name));
    if (!picture.isValid())
        picture = browser->loadResource(QTextDocument::ImageResource, browser->source().resolved(QUrl(name)));
    if (picture.typeId() == QMetaType::QImage)
        return picture.value<QImage>().size();
    if (picture.typeId() == QMetaType::QPixmap)
        return picture.value<QPixmap>().size();
    if (picture.typeId() == QMetaType::QByteArray) {
        // Only the header is read, not the whole picture.
        QByteArray bytes = picture.toByteArray();
        QBuffer buffer(&bytes);
        return QImageReader(&buffer).size();
    }
    // The default QSize counts as empty, so FitPicturesTo leaves a picture of unknown size as it
    // is.
    return {};
}

} // namespace

TfrmGuide::TfrmGuide(std::function<void()> about, QWidget* parent)
    : QDialog(parent)
    , browser_(new QTextBrowser(this))
    , about_(new QPushButton(QStringLiteral("О программе"), this))
{
    setWindowTitle(QStringLiteral("Kelvor: руководство пользователя"));
    browser_->setObjectName(QStringLiteral("guideBrowser"));
    browser_->setOpenExternalLinks(true);
    browser_->setSource(GuideUrl(), QTextDocument::MarkdownResource);
    browser_->viewport()->installEventFilter(this);

    about_->setObjectName(QStringLiteral("btnAbout"));
    // In a dialog push buttons are auto-default, and Enter would press one while the reader is in
    // the text.
    about_->setAutoDefault(false);
    // "О программе" on the left, Закрыть on the right, on every system.
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setAutoDefault(false);
    // The function is moved into the connection and lives as long as it does; it must not be
    // empty, since calling an empty std::function throws.
    connect(about_, &QPushButton::clicked, this, [about = std::move(about)] { about(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(about_);
    buttons->addStretch();
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(browser_);
    layout->addLayout(buttons);
    resize(820, 640);
    FitPictures();
}

bool TfrmGuide::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == browser_->viewport() && event->type() == QEvent::Resize)
        FitPictures();
    return QDialog::eventFilter(watched, event);
}

void TfrmGuide::FitPictures()
{
    // New picture sizes can show or hide a scroll bar, which resizes the viewport and comes back
    // here through eventFilter; the flag stops that recursion.
    if (fitting_)
        return;
    fitting_ = true;
    // The widths of lists, quotes and tables are estimated: where the laid
    // out guide is still wider than the view (another system's fonts and
    // style), the room is made smaller by what is over, and the pictures
    // fitted again.
    QTextDocument* text = browser_->document();
    qreal room = browser_->viewport()->width() - 2 * text->documentMargin() - 2;
    for (int pass = 0; pass < 4; ++pass) {
        FitPicturesTo(room);
        const qreal over = text->size().width() - browser_->viewport()->width();
        if (over <= 0)
            break;
        // With a view of 780 and a text 800 wide, over is 20 and the next pass gets 21 less.
        room -= over + 1;
    }
    fitting_ = false;
}

void TfrmGuide::FitPicturesTo(qreal room)
{
    QTextDocument* text = browser_->document();
    struct Picture {
        int position;
        int length;
        QTextImageFormat format;
    };
    // Changes are collected first and applied after the walk, because setting a format edits the
    // document under the block and fragment iterators.
    std::vector<Picture> pictures;
    for (QTextBlock block = text->begin(); block.isValid(); block = block.next()) {
        for (auto part = block.begin(); !part.atEnd(); ++part) {
            const QTextFragment fragment = part.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            QTextImageFormat format = fragment.charFormat().toImageFormat();
            const QSize own = PictureSize(browser_, format.name());
            if (own.isEmpty())
                continue;
            // The room of its line: the whole width less the indent of its
            // list or block, shared among the columns of a table.
            const QTextBlockFormat paragraph = block.blockFormat();
            qreal width = room - paragraph.leftMargin() - paragraph.textIndent()
                - paragraph.indent() * text->indentWidth();
            if (const QTextList* list = block.textList())
                width -= list->format().indent() * text->indentWidth();
            QTextCursor at(text);
            at.setPosition(fragment.position());
            if (const QTextTable* table = at.currentTable()) {
                const QTextTableFormat grid = table->format();
                const qreal outer = grid.leftMargin() + grid.rightMargin() + 2 * grid.border()
                    + grid.cellSpacing() * (table->columns() + 1);
                // A cell's width replaces the paragraph's: room 700, two columns, border 1,
                // spacing 2, padding 4 and no margins give outer 8, then 692 / 2 - 10 = 336.
                width = (room - outer) / table->columns() - 2 * (grid.cellPadding() + grid.border());
            }
            // Counted from the picture's own size, not the last fitted one, so pictures grow back
            // when the window widens. A 1200 by 600 picture in a width of 750 becomes 750 by 375.
            const qreal shown = std::min<qreal>(own.width(), std::max<qreal>(width, 16));
            format.setWidth(shown);
            format.setHeight(shown * own.height() / own.width());
            pictures.push_back({ fragment.position(), fragment.length(), format });
        }
    }
    // Formats change no text length, so the stored positions stay valid throughout.
    for (const Picture& picture : pictures) {
        QTextCursor cursor(text);
        cursor.setPosition(picture.position);
        cursor.setPosition(picture.position + picture.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(picture.format);
    }
}

QUrl TfrmGuide::GuideUrl()
{
    return QUrl(QStringLiteral("qrc:/guide/guide.md"));
}

// Defined here, where FocusReturn is a complete type, as the unique_ptr needs to delete it.
TfrmGuide::~TfrmGuide() = default;

void TfrmGuide::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    back_.reset();
}

void TfrmGuide::ShowGuide()
{
    if (!isVisible()) {
        browser_->setSource(GuideUrl(), QTextDocument::MarkdownResource);
        FitPictures();
        // Must come before show and activateWindow, which move the keyboard here. A guide already
        // visible keeps its page and its first record.
        back_ = std::make_unique<kelvor::FocusReturn>(parentWidget());
    }
    show();
    raise();
    activateWindow();
    browser_->setFocus();
}
