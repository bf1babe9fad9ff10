// The user guide behind F1: the Russian guide built into Kelvor (docs/guide.md
// and its pictures, a resource of this window's library), read offline in a
// text browser, with "О программе" beside it and Закрыть. Links to other
// sites open in the system's browser.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

class QHideEvent;
class QUrl;

class QPushButton;
namespace kelvor {
class FocusReturn;
}
class QTextBrowser;

class TfrmGuide : public QDialog {
    Q_OBJECT

public:
    // about: what "О программе" does (the owner shows its box).
    explicit TfrmGuide(std::function<void()> about, QWidget* parent = nullptr);
    ~TfrmGuide() override;

    // Shows the window at the guide's start, or brings it forward.
    void ShowGuide();

    QTextBrowser* Browser() const { return browser_; }
    QPushButton* AboutButton() const { return about_; }

    // Where the guide lives among the program's resources.
    static QUrl GuideUrl();

    // Every picture as wide as its line allows, its own width at most, its
    // proportions kept: the guide reads without scrolling sideways at any
    // width of the window (called again when the view changes its size).
    void FitPictures();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Closed (Закрыть, Escape, the window manager), the window that opened
    // it has the keyboard again.
    void hideEvent(QHideEvent* event) override;

private:
    // Every picture at most as wide as room allows its line.
    void FitPicturesTo(qreal room);

    QTextBrowser* browser_;
    QPushButton* about_;
    bool fitting_ = false;
    // The window and control that had the keyboard when the guide opened.
    std::unique_ptr<kelvor::FocusReturn> back_;
};
