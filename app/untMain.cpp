// The main window's start and its buttons: the window built, Next and Back,
// the settings, Exit, Инфо, the keys, and the unfinished conversion offered.
#include "app/untMain.h"
#include "core/FileIo.h"
#include "images/QtText.h"

#include "Paths.h"
#include "core/RussianWords.h"
#include "core/Version.h"
#include "jobs/Jobs.h"
#include "ui_untMain.h"
#include "windows/FocusReturn.h"
#include "windows/StoredSettings.h"
#include "windows/WindowPlacement.h"
#include "windows/untGuide.h"
#include "windows/untJournal.h"
#include "windows/untProp.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <exception>

using kelvor::ByteBuffer;

namespace {

// Numbers the items from 0 in list order, and those ids carry meaning: rgAction_ selects the
// branch in ButtonUpClick, and an id of rgObject_ is cast to a MemoryObject. Reordering a list
// therefore changes behaviour. The list must not be empty, as item 0 is checked at once.
QButtonGroup* MakeGroup(QObject* owner, std::initializer_list<QAbstractButton*> items)
{
    auto* group = new QButtonGroup(owner);
    int id = 0;
    for (QAbstractButton* item : items)
        group->addButton(item, id++);
    group->button(0)->setChecked(true);
    // Tab enters the group on its chosen item, wherever it stands; the arrow
    // keys move within the group.
    const auto tabToChecked = [group] {
        const auto buttons = group->buttons();
        for (QAbstractButton* item : buttons)
            item->setFocusPolicy(item->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    };
    QObject::connect(group, &QButtonGroup::buttonToggled, group, tabToChecked);
    // The first item was checked before the signal was connected, so the focus policies are set
    // once by hand.
    tabToChecked();
    return group;
}

// The marker's "2026-12-16 14:25" as the locale writes a date and time.
QString LocaleTime(const std::string& time)
{
    const QString text = QString::fromStdString(time);
    const QDateTime when = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm"));
    // Text that does not parse in that form is shown unchanged rather than lost.
    return when.isValid() ? QLocale().toString(when, QLocale::ShortFormat) : text;
}

} // namespace

TMainForm::TMainForm(kelvor::Prompts& prompts, kelvor::Exchange& exchange,
    std::function<void(const ByteBuffer&)> showInfo, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , ui(std::make_unique<Ui::TMainForm>())
    , focusPrompts_(kelvor::FocusReturningPrompts(prompts, this))
    , prompts_(*focusPrompts_)
    , session_(exchange)
    , showInfo_(std::move(showInfo))
{
    ui->setupUi(this);
    setFixedSize(592, 433);
    rgAction_ = MakeGroup(this, { ui->rgAction0, ui->rgAction1, ui->rgAction2 });
    rgStep3_ = MakeGroup(this, { ui->rgStep30, ui->rgStep31 });
    rgObject_ = MakeGroup(this, { ui->rgObject0, ui->rgObject1, ui->rgObject2 });
    // The window's font (its family included) at the heights of the page.
    kelvor::SetPixelFont(ui->lblCaption, 24, true);
    kelvor::SetPixelFont(ui->lblInfo, 16);
    for (QWidget* item : { static_cast<QWidget*>(ui->rgAction), static_cast<QWidget*>(ui->rgAction0),
             static_cast<QWidget*>(ui->rgAction1), static_cast<QWidget*>(ui->rgAction2),
             static_cast<QWidget*>(ui->lblFile) })
        kelvor::SetPixelFont(item, 13);

    Bind(ui->ButtonUp, &TMainForm::ButtonUpClick);
    Bind(ui->ButtonDown, &TMainForm::ButtonDownClick);
    Bind(ui->ButtonExit, &TMainForm::ButtonExitClick);
    Bind(ui->btnProp, &TMainForm::btnPropClick);
    Bind(ui->btnFile, &TMainForm::btnFileClick);
    Bind(ui->ButtonInfo, &TMainForm::ButtonInfoClick);
    Bind(ui->btnJournal, &TMainForm::btnJournalClick);
    Bind(ui->btnUndo, &TMainForm::btnUndoClick);
    Bind(ui->ButtonAct, &TMainForm::ButtonActClick);
    connect(rgAction_, &QButtonGroup::idClicked, this, [this] { rgActionClick(); });
    connect(rgObject_, &QButtonGroup::idClicked, this, [this] { rgObjectClick(); });
    // "Далее >>" is the page's default button: Enter presses it unless the
    // focus is on another button, which Enter then presses (keyPressEvent).
    // The file name is only shown, and looks it.
    ui->ButtonUp->setDefault(true);
    for (QPushButton* button : { ui->ButtonDown, ui->ButtonUp, ui->ButtonExit, ui->btnProp, ui->ButtonInfo,
             ui->btnFile, ui->btnJournal, ui->btnUndo, ui->ButtonAct })
        button->setAutoDefault(true);
    QPalette readOnly = ui->editFileName->palette();
    readOnly.setColor(QPalette::Base, readOnly.color(QPalette::Window));
    ui->editFileName->setPalette(readOnly);
    kelvor::SetPixelFont(ui->lblStatus, 12, true);
    // The status line has room for three lines above the caption; a longer
    // text is wrapped whole and scrolls there, on the panel's own background,
    // its lines never under the scroll bar. Paths are shortened in their
    // middle; the tooltip and "Копировать" give the whole text.
    ui->scrollStatus->viewport()->setAutoFillBackground(false);
    ui->scrollStatusContents->setAutoFillBackground(false);
    ui->scrollStatus->verticalScrollBar()->setSingleStep(ui->lblStatus->fontMetrics().lineSpacing());
    ui->layoutStatus->setContentsMargins(0, 0,
        ui->scrollStatus->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, ui->scrollStatus), 0);
    ui->lblStatus->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* copyStatus = new QAction(QStringLiteral("Копировать"), ui->lblStatus);
    copyStatus->setObjectName(QStringLiteral("actCopyStatus"));
    connect(
        copyStatus, &QAction::triggered, this, [this] { QApplication::clipboard()->setText(statusText_); });
    ui->lblStatus->addAction(copyStatus);

    FormCreate();
    // From the start, Space on the keyboard goes on.
    FocusNext();
}

TMainForm::~TMainForm() = default;

void TMainForm::UseJournal(const std::string& folder)
{
    session_.UseJournal(folder, [this](const std::string& reason) {
        prompts_.Warning(this,
            QStringLiteral("Журнал недоступен: копии считанной памяти и образов не сохраняются.\n%1")
                .arg(QString::fromStdString(reason)));
    });
    UpdateOffers();
}

void TMainForm::Bind(QAbstractButton* button, void (TMainForm::*handler)())
{
    connect(button, &QAbstractButton::clicked, this,
        [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); });
}

void TMainForm::FormCreate()
{
    setWindowTitle(QApplication::applicationName());
    SetInitialDir(GetInitialDir());
    GoTo(kelvor::pages::Page::Start);
}

void TMainForm::ButtonUpClick()
{
    SetStatus(QString());
    offerJournal_ = offerUndo_ = false;
    UpdateOffers();
    // A transfer's progress window disables this window and takes the focus
    // away; after Next, whatever its outcome, Space goes on.
    struct FocusAfterNext {
        TMainForm* form;
        ~FocusAfterNext() { form->FocusNext(); }
    } focusAfterNext { this };
    if (!RunPageAction())
        return;
    const kelvor::pages::Page next = kelvor::pages::NextPage(page_, SelectedJob());
    if (kelvor::pages::PageOf(int(next)).controls & kelvor::pages::FileChoice)
        ui->editFileName->clear();
    GoTo(next);
}

void TMainForm::ButtonDownClick()
{
    SetStatus(QString());
    offerJournal_ = offerUndo_ = false;
    GoTo(kelvor::pages::PreviousPage(page_));
}

void TMainForm::btnPropClick()
{
    if (!frmProp_)
        return;
    const kelvor::FocusReturn back(this);
    // Port and rate are noted before the dialog and compared after it, whatever button closed it.
    // Nothing is stored when both are as before, even if they were changed and changed back.
    const int port = TfrmProp::GetObjectByItemIndex(frmProp_->cbPort());
    const int rate = TfrmProp::GetObjectByItemIndex(frmProp_->cbBaudRate());
    frmProp_->exec();
    if (TfrmProp::GetObjectByItemIndex(frmProp_->cbPort()) != port
        || TfrmProp::GetObjectByItemIndex(frmProp_->cbBaudRate()) != rate)
        SaveLine();
}

void TMainForm::ButtonExitClick()
{
    if (!ConfirmExit())
        return;
    // Set before close(), which leads to closeEvent; without it the question would be asked a
    // second time.
    exitConfirmed_ = true;
    close();
}

bool TMainForm::ConfirmExit()
{
    QString question = QStringLiteral("Вы действительно хотите выйте из программы?");
    // Between the clearing of the fiscal memory and the verified write the
    // register holds an empty memory, or part of the image: said before the
    // question, which then has Отмена as its default.
    bool loud = false;
    if ((page_ == kelvor::pages::Page::Clear || page_ == kelvor::pages::Page::WriteImage)
        && !session_.JournalFolder().empty()) {
        if (const auto marker = kelvor::FindUnfinishedConversion(session_.JournalFolder())) {
            const std::size_t sent = session_.ImageSent();
            const QString held = sent == 0
                ? QStringLiteral("Внимание: фискальная память ККМ очищена, а образ для неё ещё не записан.")
                : QStringLiteral("Внимание: фискальная память ККМ записана частично (отправлено %1 из %2), "
                                 "образ не проверен.")
                      .arg(QString::fromStdString(kelvor::BytesText(sent)))
                      .arg(session_.ImageBuffer()->Size());
            question = held
                + QStringLiteral("\n\rОбраз сохранён в журнале:\n\r%1\n\rПри следующем запуске "
                                 "Kelvor предложит продолжить запись.\n\r\n\r")
                      .arg(QString::fromStdString(marker->image))
                + question;
            loud = true;
        }
    }
    // A file's write that stopped part way, or was not verified, may have
    // left part of the file in the memory: leaving ends the offer of "Вернуть
    // как было", so the same is said and asked loudly.
    if (!loud && session_.UndoUnverified()) {
        question = QStringLiteral("Внимание: ") + PartlyWrittenText()
            + QStringLiteral("\n\rПосле выхода вернуть её можно только из окна «Журнал».\n\r\n\r") + question;
        loud = true;
    }
    if (!(loud ? prompts_.ConfirmLoud(this, question) : prompts_.Confirm(this, question)))
        return false;
    // The buffers go first; nothing after this point uses them, and the
    // window closes even when the settings cannot be stored.
    session_.Release();
    SaveSettings();
    return true;
}

void TMainForm::showEvent(QShowEvent* event)
{
    kelvor::CentreOnScreen(this);
    QWidget::showEvent(event);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (exitConfirmed_) {
        event->accept();
        return;
    }
    // Disabled: a transfer's progress window is up, and only its Cancel ends
    // the transfer.
    event->ignore();
    if (!isEnabled())
        return;
    RunGuarded([this] { exitConfirmed_ = ConfirmExit(); });
    // Replaces the refusal set above once the question is answered; exitConfirmed_ also lets a
    // repeated close event pass without asking again.
    event->setAccepted(exitConfirmed_);
}

// The memory read; once it is converted (back on page 4 from page 5), the
// engineer chooses between it and the converted image, or neither.
void TMainForm::ButtonInfoClick()
{
    const kelvor::FocusReturn back(this);
    const QString viewer = QStringLiteral("Просмотр содержимого фискальной памяти");
    int choice = 1;
    if (session_.Converted())
        choice = prompts_.Choose(this, QStringLiteral("Что показать: образ или старую память?"),
            { QStringLiteral("Образ"), QStringLiteral("Старую память"), QStringLiteral("Отмена") }, 2);
    if (choice == 0) {
        infoTitle_ = viewer + QStringLiteral(" — образ");
        infoWhere_
            = QStringLiteral("образ, построенный конвертацией старой памяти (%1)").arg(session_.DumpSource());
        infoOrigin_.clear();
        if (showConverted_)
            showConverted_(*session_.ImageBuffer(), session_.Losses());
        else
            showInfo_(*session_.ImageBuffer());
    } else if (choice == 1) {
        // The title short enough for the title bar; the whole origin in the
        // window.
        const QString loadedFrom = QString::fromStdString(session_.LoadedFrom());
        infoTitle_ = viewer + QStringLiteral(" — ")
            + (loadedFrom.isEmpty() ? QStringLiteral("считанная из ККМ") : QFileInfo(loadedFrom).fileName());
        infoWhere_ = loadedFrom.isEmpty() ? session_.DumpSource()
                                          : QStringLiteral("загруженная из файла %1").arg(loadedFrom);
        infoOrigin_ = session_.DumpSource();
        showInfo_(*session_.DumpBuffer());
    }
}

void TMainForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        if (!guideWindow_) {
            guideWindow_ = std::make_unique<TfrmGuide>(
                [this] {
                    // (the box gives the keyboard back to the main window, this to the guide)
                    const kelvor::FocusReturn back(guideWindow_.get());
                    prompts_.About(guideWindow_.get(), AboutText());
                },
                this);
            guideWindow_->setObjectName(QStringLiteral("frmGuide"));
        }
        guideWindow_->ShowGuide();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && ui->ButtonUp->isVisible()
        && ui->ButtonUp->isEnabled()) {
        ui->ButtonUp->animateClick();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TMainForm::OfferUnfinishedConversion()
{
    const std::string& folder = session_.JournalFolder();
    if (folder.empty())
        return;
    ByteBuffer image;
    const auto marker = kelvor::FindUnfinishedConversion(folder, &image);
    if (!marker)
        return;
    // An image that cannot be shown to be the one built for this memory is
    // never offered for writing: said, with the choice to forget it.
    if (!marker->unusable.empty()) {
        const QString why = kelvor::QtText(marker->unusable);
        const int choice = prompts_.Choose(this,
            QStringLiteral(
                "Незаконченную конвертацию фискальной памяти нельзя продолжить,\n\rпотому что %1.\n\r\n\r"
                "Образ не будет записан. Если память ККМ очищена, сконвертируйте\n\rсчитанную "
                "ранее память заново (её копия — в журнале).")
                .arg(why),
            { QStringLiteral("Напомнить позже"), QStringLiteral("Забыть") }, 0);
        if (choice == 1)
            kelvor::ForgetUnfinishedConversion(folder);
        return;
    }
    const QString text
        = QStringLiteral("Конвертация фискальной памяти не закончена:\n\rпамять ККМ%1 очищена %2,\n\r"
                         "а образ для неё ещё не записан и не проверен.\n\r\n\rОбраз сохранён в журнале:\n\r"
                         "%3\n\r\n\rПродолжить запись образа (шаг 6)?")
              .arg(marker->factoryNumber.empty() ? QString()
                                                 : QStringLiteral(" (заводской номер %1)")
                                                       .arg(QString::fromStdString(marker->factoryNumber)),
                  LocaleTime(marker->time), QString::fromStdString(marker->image));
    const int choice = prompts_.Choose(this, text,
        { QStringLiteral("Продолжить"), QStringLiteral("Напомнить позже"), QStringLiteral("Забыть") }, 1);
    if (choice == 2) {
        kelvor::ForgetUnfinishedConversion(folder);
        return;
    }
    if (choice != 0)
        return;
    RunGuarded([this, &marker, &image] {
        session_.ResumeConversion(std::move(image), marker->image, marker->factoryNumber);
        rgAction_->button(int(kelvor::pages::Job::Conversion))->setChecked(true);
        rgActionClick();
        GoTo(kelvor::pages::Page::WriteImage);
        SetStatus(QStringLiteral("Образ загружен из журнала (%1): запишите его в фискальную память.")
                      .arg(QString::fromStdString(kelvor::BytesText(session_.ImageBuffer()->Size()))));
        FocusNext();
    });
}

QString TMainForm::GetInitialDir()
{
    QString folder;
    kelvor::WithStore(prompts_, this, [&folder](kelvor::SettingsStore& store) {
        // A stored folder is taken as it stands, without a test that it still exists. With none
        // stored, a program at /opt/kelvor/kelvor gives the folder part "/opt/kelvor/"; if that is
        // writable, SetInitialDir keeps "/opt/kelvor", otherwise the documents folder is used.
        if (const auto stored = store.Text(kelvor::kDirKey))
            folder = QString::fromStdString(*stored);
        else
            folder = kelvor::FirstDialogFolder(
                kelvor::FolderPart(QDir::toNativeSeparators(QCoreApplication::applicationFilePath())));
    });
    return folder;
}

void TMainForm::SaveSettings()
{
    kelvor::WithStore(prompts_, this, [this](kelvor::SettingsStore& store) {
        // Without a settings window there is no line to read, and -1 is stored for both rate and
        // port.
        store.Set(
            kelvor::kBaudRateKey, frmProp_ ? TfrmProp::GetObjectByItemIndex(frmProp_->cbBaudRate()) : -1);
        store.Set(kelvor::kCommNKey, frmProp_ ? TfrmProp::GetObjectByItemIndex(frmProp_->cbPort()) : -1);
        store.Set(kelvor::kDirKey, initialDir_.toStdString());
    });
}

void TMainForm::SaveLine()
{
    kelvor::WithStore(prompts_, this, [this](kelvor::SettingsStore& store) {
        // Uses frmProp_ unchecked: the caller, btnPropClick, has already returned if there is no
        // settings window.
        store.Set(kelvor::kBaudRateKey, TfrmProp::GetObjectByItemIndex(frmProp_->cbBaudRate()));
        store.Set(kelvor::kCommNKey, TfrmProp::GetObjectByItemIndex(frmProp_->cbPort()));
    });
}

QString TMainForm::AboutText()
{
    const QString where = kelvor::WhereQtLicenceIs();
    return QStringLiteral("Kelvor %1\n\rСервисная программа для памяти ККМ.\n\r"
                          "© Kelvor developers. Распространяется на условиях лицензии MIT.\n\r\n\r"
                          "Программа использует библиотеку Qt %2 (The Qt Company Ltd. и другие),\n\r"
                          "которая распространяется на условиях GNU LGPL версии 3.\n\r%3")
        .arg(QString::fromLatin1(kelvor::kVersion), QString::fromLatin1(qVersion()), where);
}
