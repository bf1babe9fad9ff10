#include "windows/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace kelvor {

namespace {

    QMargins OwnFrame(const QWidget* window)
    {
        const QRect frame = window->frameGeometry();
        const QRect inner = window->geometry();
        return { inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom() };
    }

    // The top left corner of the frame, centred on the screen's free area.
    QPoint CentredFrame(const QWidget* window, const QMargins& frame)
    {
        const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return window->pos();
        const QRect area = screen->availableGeometry();
        const QSize outer = window->size().grownBy(frame);
        return { area.x() + (area.width() - outer.width()) / 2,
            area.y() + (area.height() - outer.height()) / 2 };
    }

    // A framed window's move() places its frame.
    void PlaceFrame(QWidget* window, const QMargins& frame)
    {
        window->move(CentredFrame(window, frame));
    }

    // Places the window once more when the window manager has framed it.
    class RecentreWhenFramed final : public QObject {
    public:
        explicit RecentreWhenFramed(QWidget* window)
            : QObject(window)
        {
            window->installEventFilter(this);
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // The frame is known from the first painting after the window
            // manager took the window, or from its first move.
            const QEvent::Type type = event->type();
            if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Paint
                || type == QEvent::WindowActivate) {
                auto* window = static_cast<QWidget*>(watched);
                const QMargins frame = OwnFrame(window);
                if (!frame.isNull()) {
                    window->removeEventFilter(this);
                    deleteLater();
                    PlaceFrame(window, frame);
                }
            }
            return false;
        }
    };

    // Shows its window again once it has been minimised, unless it was
    // closed before that.
    class MinimiseUndoer final : public QObject {
    public:
        using QObject::QObject;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() != QEvent::WindowStateChange)
                return false;
            auto* window = qobject_cast<QWidget*>(watched);
            if (window == nullptr || !window->isMinimized())
                return false;
            QTimer::singleShot(0, window, [window] {
                window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
                // Closed meanwhile: it stays closed.
                if (!window->isVisible())
                    return;
                window->show();
                window->raise();
                window->activateWindow();
            });
            return false;
        }
    };

} // namespace

QMargins FrameMargins(const QWidget* window)
{
    const QMargins own = OwnFrame(window);
    if (!own.isNull())
        return own;
    const auto windows = QApplication::topLevelWidgets();
    for (const QWidget* other : windows) {
        if (other == window || !other->isVisible())
            continue;
        const QMargins frame = OwnFrame(other);
        if (!frame.isNull())
            return frame;
    }
    return {};
}

void CentreOnScreen(QWidget* window)
{
    if (!OwnFrame(window).isNull()) {
        PlaceFrame(window, OwnFrame(window));
        return;
    }
    // Not framed yet: the window manager puts the frame around the place
    // asked for, so the inside goes where the frame's inside will be.
    const QMargins frame = FrameMargins(window);
    window->move(CentredFrame(window, frame) + QPoint(frame.left(), frame.top()));
    if (!window->findChild<RecentreWhenFramed*>(QString(), Qt::FindDirectChildrenOnly))
        new RecentreWhenFramed(window);
}

void SetPixelFont(QWidget* widget, int pixels, bool bold)
{
    QFont font = widget->font();
    font.setPixelSize(pixels);
    font.setBold(bold);
    widget->setFont(font);
}

void KeepFromMinimising(QWidget* window)
{
    window->installEventFilter(new MinimiseUndoer(window));
}

} // namespace kelvor
