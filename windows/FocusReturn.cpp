#include "windows/FocusReturn.h"

#include <QApplication>

namespace kelvor {

// Works on the top-level window of the given widget; null gives a guard that does nothing. window_
// must be declared before focus_, whose initializer reads it.
FocusReturn::FocusReturn(QWidget* window)
    : window_(window ? window->window() : nullptr)
    , focus_(window_ ? window_->focusWidget() : nullptr)
{
}

FocusReturn::~FocusReturn()
{
    if (!window_ || !window_->isVisible() || !window_->isEnabled())
        return;
    // While a different modal window is still open, the focus stays with it.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->window() != window_)
        return;
    window_->raise();
    window_->activateWindow();
    // A focus widget that was hidden, disabled or moved to another window meanwhile is left alone;
    // the window is still activated.
    if (focus_ && focus_->window() == window_ && focus_->isVisible() && focus_->isEnabled())
        focus_->setFocus(Qt::ActiveWindowFocusReason);
}

namespace {

    class FocusReturningPromptsImpl final : public Prompts {
    public:
        FocusReturningPromptsImpl(Prompts& inner, QWidget* window)
            : inner_(inner)
            , window_(window)
        {
        }
        void Error(QWidget* parent, const QString& message) override
        {
            const FocusReturn back(window_);
            inner_.Error(parent, message);
        }
        bool Confirm(QWidget* parent, const QString& question) override
        {
            const FocusReturn back(window_);
            return inner_.Confirm(parent, question);
        }
        bool ConfirmLoud(QWidget* parent, const QString& question) override
        {
            const FocusReturn back(window_);
            return inner_.ConfirmLoud(parent, question);
        }
        void Message(QWidget* parent, const QString& text) override
        {
            const FocusReturn back(window_);
            inner_.Message(parent, text);
        }
        void About(QWidget* parent, const QString& text) override
        {
            const FocusReturn back(window_);
            inner_.About(parent, text);
        }
        void Warning(QWidget* parent, const QString& text) override
        {
            const FocusReturn back(window_);
            inner_.Warning(parent, text);
        }
        void Report(QWidget* parent, const QString& text, const FileDialogRequest& save) override
        {
            const FocusReturn back(window_);
            inner_.Report(parent, text, save);
        }
        int Choose(QWidget* parent, const QString& text, const QStringList& buttons, int escapeIndex) override
        {
            const FocusReturn back(window_);
            return inner_.Choose(parent, text, buttons, escapeIndex);
        }
        FileDialogResult OpenFile(QWidget* parent, const FileDialogRequest& request) override
        {
            const FocusReturn back(window_);
            return inner_.OpenFile(parent, request);
        }
        FileDialogResult SaveFile(QWidget* parent, const FileDialogRequest& request) override
        {
            const FocusReturn back(window_);
            return inner_.SaveFile(parent, request);
        }

    private:
        Prompts& inner_;
        QWidget* window_;
    };

} // namespace

// The wrapper keeps a reference to inner and a plain pointer to window, so both must outlive it.
std::unique_ptr<Prompts> FocusReturningPrompts(Prompts& inner, QWidget* window)
{
    return std::make_unique<FocusReturningPromptsImpl>(inner, window);
}

} // namespace kelvor
