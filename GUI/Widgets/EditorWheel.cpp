#include "EditorWheel.h"

#include "ToggleSlider.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

// The outermost editor that widget is or lies in, within its window; null when none.
QWidget *editorHolding(QWidget *widget)
{
    QWidget *editor = nullptr;
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (EditorWheel::turnsValue(w))
            editor = w;
        if (w->isWindow())
            break;
    }
    return editor;
}

// The wheel is the user's only in an editor they put the focus in; a switch flips by a click
// or a key alone.
bool chosenForWheel(const QWidget *editor)
{
    if (qobject_cast<const ToggleSlider *>(editor))
        return false;
    const QWidget *focus = QApplication::focusWidget();
    return editor->hasFocus() || (focus && editor->isAncestorOf(focus));
}

void keepWheelFocusOut(QWidget *widget)
{
    if (widget->focusPolicy() != Qt::WheelFocus || !editorHolding(widget))
        return;
    widget->setFocusPolicy(Qt::StrongFocus);
}

class WheelFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::Polish) {
            keepWheelFocusOut(widget);
            return false;
        }
        if (event->type() != QEvent::Wheel)
            return false;
        QWidget *editor = editorHolding(widget);
        if (!editor || chosenForWheel(editor))
            return false;
        auto *wheel = static_cast<QWheelEvent *>(event);
        const QPointF at = widget->mapTo(editor, wheel->position());
        EditorWheel::scrollPast(editor, at, *wheel);
        // Taken even when nothing scrolled: the editor never turns.
        wheel->accept();
        return true;
    }
};

QPointer<WheelFilter> &installedFilter()
{
    static QPointer<WheelFilter> filter;
    return filter;
}

} // namespace

namespace EditorWheel {

bool turnsValue(const QWidget *widget)
{
    return qobject_cast<const QAbstractSpinBox *>(widget) ||
           qobject_cast<const QComboBox *>(widget) ||
           (qobject_cast<const QAbstractSlider *>(widget) &&
            !qobject_cast<const QScrollBar *>(widget));
}

void install()
{
    if (installedFilter() || !qApp)
        return;
    installedFilter() = new WheelFilter(qApp);
    qApp->installEventFilter(installedFilter());
    // Widgets polished before: their focus policy now.
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget *widget : widgets)
        keepWheelFocusOut(widget);
}

bool scrollPast(QWidget *from, const QPointF &position, const QWheelEvent &event)
{
    QPointF at = position;
    QWidget *target = from;
    // Up to the first widget that is no editor and lies in none.
    for (QWidget *editor = editorHolding(from); editor; editor = editorHolding(target)) {
        if (editor->isWindow())
            return false;
        at = target->mapTo(editor, at) + editor->pos();
        target = editor->parentWidget();
    }
    for (QWidget *w = target; w; w = w->parentWidget()) {
        QWheelEvent copy(at, event.globalPosition(), event.pixelDelta(), event.angleDelta(),
                         event.buttons(), event.modifiers(), event.phase(), event.inverted(),
                         Qt::MouseEventNotSynthesized, event.pointingDevice());
        copy.setTimestamp(event.timestamp());
        QCoreApplication::sendEvent(w, &copy);
        if (copy.isAccepted())
            return true;
        if (w->isWindow() || w->testAttribute(Qt::WA_NoMousePropagation))
            return false;
        at += w->pos();
    }
    return false;
}

} // namespace EditorWheel
