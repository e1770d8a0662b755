// The control card's alarm line: the latest alarm with a count of the others, its Clear button
// and, while the pointer is over it, the overlay listing every active alarm.
#include "MCUControlBox.h"

#include "MCUAlarmBox.h"

#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Widgets are released with deleteLater(), since a refill may run inside the click of the
// overlay's own Clear button, which must outlive its signal. Taken out of the layout, they no
// longer count in its size. For a nested layout the item is the layout itself, so it is emptied
// before the delete.
void clearOverlayLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        if (QLayout *inner = item->layout())
            clearOverlayLayout(inner);
        delete item;
    }
}

QLabel *alarmLabel(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

} // namespace

// Creates the widgets only. The Clear button is connected in the constructor, once the alarm box
// exists, and stays hidden until updateAlarmLine() reports an alarm.
void MCUControlBox::buildAlarmLine(QWidget *parent)
{
    alarmState = new QFrame(parent);
    alarmState->setObjectName(QStringLiteral("MCUAlarmState"));
    alarmState->setAttribute(Qt::WA_StyledBackground);
    alarmState->setAttribute(Qt::WA_Hover);
    alarmState->setProperty("alarm", false);
    alarmState->setFixedHeight(26);
    // The frame has no subclass to catch the pointer, so eventFilter() watches its Enter event and
    // opens the overlay.
    alarmState->installEventFilter(this);
    auto *layout = new QHBoxLayout(alarmState);
    layout->setContentsMargins(8, 0, 3, 0);
    layout->setSpacing(6);
    // Alarm names may come from the Reglist: plain text only.
    alarmItem = alarmLabel(QString(), QStringLiteral("MCUAlarmItem"), alarmState);
    layout->addWidget(alarmItem, 1);
    clearButton = new QPushButton(tr("Clear"), alarmState);
    clearButton->setObjectName(QStringLiteral("MCUClearAlarmsBtn"));
    clearButton->setToolTip(tr("Clear all alarms"));
    clearButton->hide();
    layout->addWidget(clearButton, 0, Qt::AlignVCenter);
}

// Puts the latest alarm first and keeps the others in their order: A, B, C with latest B gives B,
// A, C. If the latest name is no longer active, the first active one leads. Repeats of the leading
// name are dropped.
QStringList MCUControlBox::orderedAlarms() const
{
    if (shownAlarms.isEmpty())
        return {};
    const QString first = shownAlarms.contains(shownLatest) ? shownLatest : shownAlarms.first();
    QStringList ordered{first};
    for (const QString &name : shownAlarms) {
        if (name != first)
            ordered << name;
    }
    return ordered;
}

// Slot for alarmsChanged, also called once by the constructor. It stores the new state, redraws
// the line and keeps an open overlay in step with it.
void MCUControlBox::updateAlarmLine(const QStringList &active, const QString &latest)
{
    if (!alarmState || !alarmItem)
        return;
    // Equal data needs no redraw. The flag lets the very first call through, whose empty list
    // equals the initial members.
    if (alarmLineDrawn && active == shownAlarms && latest == shownLatest)
        return;
    alarmLineDrawn = true;
    // Stored before the drawing below, because orderedAlarms() and showAlarmOverlay() read these
    // members and not the arguments.
    shownAlarms = active;
    shownLatest = latest;

    const bool any = !active.isEmpty();
    if (any) {
        const QStringList ordered = orderedAlarms();
        // The object name selects the style rule for the label, so switching it between the two
        // states calls for the repolish further down.
        alarmItem->setObjectName(QStringLiteral("MCUAlarmItem"));
        alarmItem->setProperty("latest", true);
        alarmItem->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // One pass over the pattern: a "%1" inside a Reglist name stays as it is.
        alarmItem->setText(active.size() == 1
                               ? ordered.first()
                               : QStringLiteral("%1  +%2").arg(ordered.first(),
                                                               QString::number(active.size() - 1)));
        // With several alarms the tooltip is empty, as hovering opens the overlay there. A single
        // alarm has no overlay and gets the tooltip.
        alarmState->setToolTip(active.size() == 1 ? tr("Most recent alarm") : QString());
    } else {
        alarmItem->setObjectName(QStringLiteral("MCUNoAlarms"));
        alarmItem->setAlignment(Qt::AlignCenter);
        alarmItem->setText(tr("No alarms"));
        alarmState->setToolTip(QString());
    }
    repolishWidget(alarmItem);
    clearButton->setVisible(any);
    if (alarmState->property("alarm").toBool() != any) {
        alarmState->setProperty("alarm", any);
        repolishWidget(alarmState);
    }

    // A visible overlay would go on listing old alarms. It is filled and placed again, or hidden
    // when fewer than two alarms remain.
    if (overlay && overlay->isVisible()) {
        if (active.size() < 2)
            overlay->hide();
        else
            showAlarmOverlay();
    }
}

// Does nothing with fewer than two alarms, since the line already shows a single one in full, or
// when the card is itself the window and there is no outer widget to hold the overlay.
void MCUControlBox::showAlarmOverlay()
{
    const QStringList ordered = orderedAlarms();
    QWidget *top = window();
    if (ordered.size() < 2 || !top || top == this)
        return;
    // The overlay is a child of the window so that it can reach beyond the card. It is kept
    // between uses and made anew only when the card has moved to another window.
    if (!overlay || overlay->parentWidget() != top) {
        delete overlay.data();
        overlay = new QFrame(top);
        overlay->setObjectName(QStringLiteral("MCUAlarmOverlay"));
        overlay->setAttribute(Qt::WA_StyledBackground);
        overlay->installEventFilter(this);
        new QVBoxLayout(overlay);
        auto *shadow = new QGraphicsDropShadowEffect(overlay);
        shadow->setBlurRadius(18);
        shadow->setOffset(0, 4);
        shadow->setColor(QColor(0, 0, 0, 170));
        overlay->setGraphicsEffect(shadow);
    }
    fillAlarmOverlay(ordered);
    // At least the alarm line's width, wider when its title or a name needs it, and inside the
    // window.
    overlay->setMinimumWidth(0);
    overlay->setMaximumWidth(QWIDGETSIZE_MAX);
    const int width =
        std::min(std::max(alarmState->width(), overlay->sizeHint().width()), top->width());
    overlay->setFixedWidth(width);
    overlay->adjustSize();
    // The overlay is placed right over the alarm line and takes the pointer from it. That is why
    // the overlay's Leave event closes it, not the line's.
    QPoint at = alarmState->mapTo(top, QPoint(0, 0));
    at.setX(std::max(0, std::min(at.x(), top->width() - width)));
    overlay->move(at);
    overlay->show();
    overlay->raise();
}

// Rebuilds the content from nothing on each call. The overlay and its layout must exist already,
// and showAlarmOverlay() must call this before it measures the size.
void MCUControlBox::fillAlarmOverlay(const QStringList &ordered)
{
    QLayout *layout = overlay->layout();
    clearOverlayLayout(layout);
    layout->setContentsMargins(0, 0, 0, 3);
    layout->setSpacing(0);

    auto *header = new QWidget(overlay);
    header->setObjectName(QStringLiteral("MCUAlarmHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setFixedHeight(24);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(8, 0, 3, 0);
    headerLayout->setSpacing(6);
    headerLayout->addWidget(alarmLabel(QStringLiteral("\u26A0  ") +
                                           tr("%1 active alarms").arg(ordered.size()).toUpper(),
                                       QStringLiteral("MCUAlarmTitle"), header),
                            1);
    auto *clear = new QPushButton(tr("Clear"), header);
    clear->setObjectName(QStringLiteral("MCUClearAlarmsBtn"));
    clear->setToolTip(tr("Clear all alarms"));
    // The button is new on each refill, so it is connected each time; the connection ends with the
    // button.
    connect(clear, &QPushButton::clicked, alarms, &MCUAlarmBox::clearAlarms);
    headerLayout->addWidget(clear, 0, Qt::AlignVCenter);
    layout->addWidget(header);
    // Shown now, not by the layout's queued show: the size taken below must count them.
    header->show();

    for (int i = 0; i < ordered.size(); ++i) {
        auto *row = new QWidget(overlay);
        row->setObjectName(QStringLiteral("MCUAlarmRow"));
        row->setAttribute(Qt::WA_StyledBackground);
        row->setAttribute(Qt::WA_Hover);
        // Set before the row is first shown and polished, so no repolish is needed.
        row->setProperty("last", i == ordered.size() - 1);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(10, 4, 8, 4);
        rowLayout->setSpacing(8);
        auto *dot = new QLabel(row);
        dot->setObjectName(QStringLiteral("MCUAlarmDot"));
        dot->setFixedSize(8, 8);
        rowLayout->addWidget(dot, 0, Qt::AlignVCenter);
        QLabel *name = alarmLabel(ordered.at(i), QStringLiteral("MCUAlarmName"), row);
        // Index 0 is the name that orderedAlarms() chose to lead, so it gets the highlight and the
        // badge.
        name->setProperty("latest", i == 0);
        rowLayout->addWidget(name, 1);
        if (i == 0) {
            rowLayout->addWidget(alarmLabel(tr("LATEST"), QStringLiteral("MCUAlarmBadge"), row), 0,
                                 Qt::AlignVCenter);
        }
        layout->addWidget(row);
        row->show();
    }
}

// Hides without deleting, so the next hover can reuse the frame. Before the first overlay exists
// this does nothing.
void MCUControlBox::hideAlarmOverlay()
{
    if (overlay)
        overlay->hide();
}

void MCUControlBox::hideEvent(QHideEvent *event)
{
    // The overlay lives in the window: it must not stay over whatever replaces the card.
    hideAlarmOverlay();
    MCUBoxBase::hideEvent(event);
}

// Reacts to the pointer but does not consume the event: the result comes from the base class, so
// the frames still handle Enter and Leave themselves.
bool MCUControlBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == alarmState && event->type() == QEvent::Enter)
        showAlarmOverlay();
    // The overlay also sends its events here while it is being destroyed, no longer a QFrame:
    // the guarded pointer is looked at only while the watched object still is one.
    else if (event->type() == QEvent::Leave && qobject_cast<QFrame *>(watched) && overlay &&
             watched == overlay.data())
        hideAlarmOverlay();
    return MCUBoxBase::eventFilter(watched, event);
}
