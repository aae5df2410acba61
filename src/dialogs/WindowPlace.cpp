// Windows that fit their screen and keep their place (WindowPlace.h).

#include "WindowPlace.h"

#include "Settings.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace {

const QString kSection = QStringLiteral("WINDOWS");

// The frame the window system puts around a window: the window's own once the window system
// has said it, else its parent window's (the frames of one program are alike), else none.
QMargins FrameOf(const QWidget* window) {
    if (const QWindow* own = window->windowHandle()) {
        const QMargins m = own->frameMargins();
        if (!m.isNull()) return m;
    }
    if (const QWidget* parent = window->parentWidget())
        if (const QWindow* handle = parent->window()->windowHandle()) return handle->frameMargins();
    return {};
}

// The screen the window opens on: its parent's, else its own, else the primary one.
QScreen* ScreenOf(const QWidget* window) {
    if (const QWidget* parent = window->parentWidget())
        if (QScreen* s = parent->window()->screen()) return s;
    if (QScreen* s = window->screen()) return s;
    return QGuiApplication::primaryScreen();
}

class TWindowPlaceKeeper : public QObject {
  public:
    TWindowPlaceKeeper(QWidget* window, QString key)
        : QObject(window), FWindow(window), FKey(std::move(key)) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == FWindow && !event->spontaneous()) {
            if (event->type() == QEvent::Show)
                Place();
            else if (event->type() == QEvent::Hide)
                Store();
        }
        return false;
    }

  private:
    void Place() {
        const QMargins frame = FrameOf(FWindow);
        const QRect stored = StoredWindowPlace(FKey);
        if (!stored.isEmpty()) {
            const QScreen* at = QGuiApplication::screenAt(stored.center());
            if (at && at->availableGeometry().contains(stored.marginsAdded(frame)) &&
                stored.width() >= FWindow->minimumWidth() &&
                stored.height() >= FWindow->minimumHeight() &&
                stored.width() <= FWindow->maximumWidth() &&
                stored.height() <= FWindow->maximumHeight()) {
                FWindow->setGeometry(stored);
                return;
            }
        }
        const QScreen* screen = ScreenOf(FWindow);
        if (!screen) return;
        const QRect fitted = FitIntoArea(FWindow->geometry(), screen->availableGeometry(), frame,
                                         FWindow->minimumSize());
        if (fitted != FWindow->geometry()) FWindow->setGeometry(fitted);
    }

    void Store() {
        const QRect place =
            FWindow->isMaximized() || FWindow->isMinimized() || FWindow->isFullScreen()
                ? FWindow->normalGeometry()
                : FWindow->geometry();
        if (place.isEmpty()) return;
        try {
            SettingsIni().WriteString(kSection, FKey,
                                      QStringLiteral("%1,%2,%3,%4")
                                          .arg(place.x())
                                          .arg(place.y())
                                          .arg(place.width())
                                          .arg(place.height()));
        } catch (const ESettingsError&) {
            // The window opens fitted to its screen next time.
        }
    }

    QWidget* FWindow;
    QString FKey;
};

} // namespace

QRect FitIntoArea(const QRect& wanted, const QRect& available, const QMargins& frame,
                  const QSize& minimum) {
    const QRect area = available.marginsRemoved(frame);
    QSize size = wanted.size().boundedTo(area.size()).expandedTo(minimum);
    size = size.expandedTo(QSize(1, 1));
    // Moved onto the area; a window larger than the area (its minimum does not fit) keeps its
    // top left corner in it, so its title bar and first controls stay reachable.
    const int x = std::max(area.left(), std::min(wanted.x(), area.right() + 1 - size.width()));
    const int y = std::max(area.top(), std::min(wanted.y(), area.bottom() + 1 - size.height()));
    return QRect(QPoint(x, y), size);
}

QRect StoredWindowPlace(const QString& key) {
    const QStringList f =
        SettingsIni().ReadString(kSection, key, QString()).split(QLatin1Char(','));
    if (f.size() != 4) return {};
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = f[i].trimmed().toInt(&ok);
        if (!ok) return {};
    }
    if (v[2] <= 0 || v[3] <= 0) return {};
    return QRect(v[0], v[1], v[2], v[3]);
}

void KeepWindowPlace(QWidget* window, const QString& key) {
    if (window) new TWindowPlaceKeeper(window, key);
}
