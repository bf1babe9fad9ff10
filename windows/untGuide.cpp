#include "windows/untGuide.h"

#include "windows/FocusReturn.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

TfrmGuide::TfrmGuide(std::function<void()> about, QWidget* parent)
    : QDialog(parent)
    , browser_(new QTextBrowser(this))
    , about_(new QPushButton(QStringLiteral("О программе"), this))
{
    setWindowTitle(QStringLiteral("Kelvor: руководство пользователя"));
    browser_->setObjectName(QStringLiteral("guideBrowser"));
    browser_->setOpenExternalLinks(true);
    browser_->setSource(GuideUrl(), QTextDocument::MarkdownResource);

    about_->setObjectName(QStringLiteral("btnAbout"));
    about_->setAutoDefault(false);
    // "О программе" on the left, Закрыть on the right, on every system.
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setAutoDefault(false);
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
}

QUrl TfrmGuide::GuideUrl()
{
    return QUrl(QStringLiteral("qrc:/guide/guide.md"));
}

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
        back_ = std::make_unique<kelvor::FocusReturn>(parentWidget());
    }
    show();
    raise();
    activateWindow();
    browser_->setFocus();
}
