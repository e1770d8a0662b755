#include "FirstWindowSize.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// Title bar and borders of a typical desktop, for windows whose frame is not known yet.
constexpr QMargins assumedFrame(4, 30, 4, 4);

QMargins frameOf(const QWidget *window)
{
    // The window's own frame once it has been shown, else the frame of the window it opens over.
    for (const QWidget *w = window; w; w = w->parentWidget() ? w->parentWidget()->window() : nullptr) {
        if (QWindow *handle = w->windowHandle(); handle && w->isVisible()) {
            const QMargins margins = handle->frameMargins();
            if (!margins.isNull())
                return margins;
        }
    }
    return assumedFrame;
}

} // namespace

QRect firstWindowGeometry(const QSize &wanted, const QRect &available, const QMargins &frame,
                          const QPoint &centre, const QSize &minimum)
{
    if (!available.isValid())
        return QRect(QPoint(0, 0), wanted);
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    const QSize size = wanted.boundedTo(room).expandedTo(minimum).expandedTo(QSize(1, 1));
    QRect outer(QPoint(0, 0), size.grownBy(frame));
    outer.moveCenter(centre);
    // Right and bottom first, so that a window as large as the area keeps its top-left corner.
    outer.moveRight(std::min(outer.right(), available.right()));
    outer.moveBottom(std::min(outer.bottom(), available.bottom()));
    outer.moveLeft(std::max(outer.left(), available.left()));
    outer.moveTop(std::max(outer.top(), available.top()));
    return outer.marginsRemoved(frame);
}

void setFirstWindowSize(QWidget *window, const QSize &size)
{
    if (!window)
        return;
    QScreen *screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen) {
        window->resize(size);
        return;
    }
    const QRect available = screen->availableGeometry();
    QPoint centre = available.center();
    if (const QWidget *parent = window->parentWidget(); parent && parent->window()->isVisible()) {
        const QRect over = parent->window()->frameGeometry();
        if (available.intersects(over))
            centre = over.center();
    }
    const QRect geometry =
        firstWindowGeometry(size, available, frameOf(window), centre, window->minimumSize());
    window->setGeometry(geometry);
}
