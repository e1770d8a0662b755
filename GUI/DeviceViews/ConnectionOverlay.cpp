/*
 * Draws the link lines over other widgets: first from the surface's anchor to each row's link box,
 * then between neighbouring widgets of a row. Nothing about the lines is stored; each paint works
 * them out from current positions and link states. Event filters on the surface and the row
 * widgets queue a repaint when something moves, resizes, appears, disappears or changes its link
 * status.
 */
#include "ConnectionOverlay.h"

#include <QEvent>
#include <QPainter>

namespace {

// The frame a line attaches to: a card's body, any other widget itself.
QWidget *attachFrame(QWidget *widget)
{
    if (auto *box = qobject_cast<UiBox *>(widget))
        return box->card ? box->card : widget;
    return widget;
}

bool alive(const QPointer<QWidget> &w)
{
    // A destroyed widget reads as null here, and one inside a hidden parent counts as not visible.
    return w && w->isVisible();
}

} // namespace

ConnectionOverlay::ConnectionOverlay(QWidget *parent)
    : QWidget(parent)
{
    // Clicks pass through to the widgets under the overlay.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
}

ConnectionOverlay::~ConnectionOverlay() = default;

void ConnectionOverlay::queueUpdate()
{
    // An event filter runs before the target handles the event; queuing lets the target finish
    // first, so the repaint sees the result.
    QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
}

void ConnectionOverlay::setSurface(QWidget *widget)
{
    if (surface)
        surface->removeEventFilter(this);
    surface = widget;
    if (surface)
        surface->installEventFilter(this);
    queueUpdate();
}

void ConnectionOverlay::watchRows(bool install)
{
    for (const ModemRowEntry &row : std::as_const(rowList)) {
        QList<QWidget *> watched;
        if (row.linkBox) {
            watched << row.linkBox.data();
            // A new link state is published on the card: the lines take its pen at once.
            if (row.linkBox->card)
                watched << row.linkBox->card;
        }
        for (const QPointer<QWidget> &w : row.widgets) {
            if (w)
                watched << w.data();
        }
        for (QWidget *w : watched) {
            if (install)
                w->installEventFilter(this);
            else
                w->removeEventFilter(this);
        }
    }
}

void ConnectionOverlay::setRows(const QList<ModemRowEntry> &rows)
{
    // The old filters must go before the list is replaced, because watchRows walks the current
    // list.
    watchRows(false);
    rowList = rows;
    watchRows(true);
    queueUpdate();
}

ConnectionOverlay::LinkPen ConnectionOverlay::linkPen(int state)
{
    QColor colour;
    int width = 2;
    Qt::PenStyle style = Qt::DashLine;
    double opacity = 0.95;
    switch (state) {
    case 1:
        colour = QColor(QStringLiteral("#64C782"));
        style = Qt::SolidLine;
        opacity = 1.0;
        break;
    case 2:
        colour = QColor(QStringLiteral("#E1B251"));
        break;
    case 3:
        colour = QColor(QStringLiteral("#64C782"));
        break;
    default:
        // The colour's alpha and the painter's opacity multiply: 160 / 255 x 0.85 makes the line
        // about 53 percent opaque.
        colour = QColor(210, 120, 120, 160);
        width = 1;
        opacity = 0.85;
        break;
    }
    QPen pen(QBrush(colour, Qt::SolidPattern), width, style, Qt::RoundCap, Qt::RoundJoin);
    // Keeps the line width in pixels under any painter scaling.
    pen.setCosmetic(true);
    return {pen, opacity};
}

bool ConnectionOverlay::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        queueUpdate();
        break;
    case QEvent::DynamicPropertyChange:
        if (static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName() == "linkStatus")
            queueUpdate();
        break;
    default:
        break;
    }
    // The event is only observed; returning true would keep it from its target.
    return false;
}

void ConnectionOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    queueUpdate();
}

void ConnectionOverlay::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Covers the whole parent from its top left corner, as the lines may run anywhere in it.
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    queueUpdate();
}

void ConnectionOverlay::paintEvent(QPaintEvent *)
{
    if (!surface)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    QPoint anchor;
    QWidget *anchorWidget = surface;
    if (auto *box = qobject_cast<UiBox *>(surface)) {
        anchorWidget = attachFrame(box);
        anchor = box->anchorPoint();
    } else {
        // Bottom middle of a plain widget: a size of 200 x 50 gives (100, 49).
        anchor = QPoint(surface->width() / 2, surface->height() - 1);
    }
    // Goes through global coordinates, because the widgets need not share a parent with the
    // overlay.
    const QPoint a = mapFromGlobal(anchorWidget->mapToGlobal(anchor));

    auto leftMiddle = [this](QWidget *w) {
        QWidget *f = attachFrame(w);
        return mapFromGlobal(f->mapToGlobal(QPoint(0, f->height() / 2)));
    };
    auto rightMiddle = [this](QWidget *w) {
        QWidget *f = attachFrame(w);
        return mapFromGlobal(f->mapToGlobal(QPoint(f->width() - 1, f->height() / 2)));
    };

    for (const ModemRowEntry &row : std::as_const(rowList)) {
        if (!row.linkBox || !row.linkBox->isVisible())
            continue;
        QWidget *target = row.linkBox;
        // When the surface is the link box itself, the line would lead back to its own start, so
        // it goes to the row's first widget instead.
        if (target == surface) {
            if (row.widgets.isEmpty() || !alive(row.widgets.first()))
                continue;
            target = row.widgets.first();
        }
        const LinkPen lp = linkPen(row.linkBox->linkStatus());
        p.setPen(lp.pen);
        p.setOpacity(lp.opacity);
        const QPoint b = leftMiddle(target);
        // An elbow: down or up to the target's height, then across. From (100, 49) to (140, 90) it
        // turns at (100, 90).
        p.drawLine(a, QPoint(a.x(), b.y()));
        p.drawLine(QPoint(a.x(), b.y()), b);
    }

    for (const ModemRowEntry &row : std::as_const(rowList)) {
        if (row.widgets.size() < 2)
            continue;
        // A row without a link box gets the thin, faint pen of state 0.
        const LinkPen lp = linkPen(row.linkBox ? row.linkBox->linkStatus() : 0);
        p.setPen(lp.pen);
        p.setOpacity(lp.opacity);
        for (qsizetype k = 0; k + 1 < row.widgets.size(); ++k) {
            // Three widgets give two lines; if the middle one is hidden, both are left out and the
            // outer two are not joined.
            if (!alive(row.widgets[k]) || !alive(row.widgets[k + 1]))
                continue;
            p.drawLine(rightMiddle(row.widgets[k]), leftMiddle(row.widgets[k + 1]));
        }
    }
    p.setOpacity(1.0);
}
