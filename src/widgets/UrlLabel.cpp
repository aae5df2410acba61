// The address label TUrlLabel (UrlLabel.h).

#include "UrlLabel.h"

#include <QDesktopServices>
#include <QEvent>
#include <QMouseEvent>

namespace {
// A replacement opener shared by every label in the process; while it is null, QDesktopServices
// opens the address.
bool (*gOpener)(const QUrl&) = nullptr;
}

TUrlLabel::TUrlLabel(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
    setTextFormat(Qt::PlainText);
    ApplyLinkFont();
}

void TUrlLabel::SetOpener(bool (*opener)(const QUrl&)) {
    gOpener = opener;
}

// An empty address opens nothing and gives false; otherwise the result comes from the replacement
// opener or from QDesktopServices.
bool TUrlLabel::OpenUrl(const QUrl& url) {
    if (url.isEmpty()) return false;
    if (gOpener != nullptr) return gOpener(url);
    return QDesktopServices::openUrl(url);
}

void TUrlLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // Only a left-button release still inside the label counts, so dragging off the label cancels
    // the click; clicked is emitted before the address is opened.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
        OpenUrl(FUrl);
    }
}

// The setFont in ApplyLinkFont raises another FontChange, and the bold-and-underline check ends
// that repeat.
void TUrlLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A font handed down from the window must not take away the link look.
    if (event->type() == QEvent::FontChange && !(font().bold() && font().underline()))
        ApplyLinkFont();
}

void TUrlLabel::ApplyLinkFont() {
    QFont f = font();
    f.setBold(true);
    f.setUnderline(true);
    setFont(f);
}
