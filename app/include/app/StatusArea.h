#pragma once

#include <QScrollArea>

// The main window's status strip: a scroll area whose viewport can end above
// its own bottom, so that it shows whole lines only while its scroll bar
// keeps the strip's height.
class StatusArea : public QScrollArea {
public:
    using QAbstractScrollArea::setViewportMargins;
    using QScrollArea::QScrollArea;
};
