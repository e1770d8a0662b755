#pragma once

class QPointF;
class QWheelEvent;
class QWidget;

// The wheel turns a value only in an editor the user put the focus in (a click, Tab). Over any
// other editor it scrolls what holds the editor, as it would over a label; a switch never turns
// with it.
namespace EditorWheel {

// Application-wide, once (later calls do nothing): the wheel no longer gives an editor the focus,
// which Qt's spin boxes and combo boxes take by default, and an editor without the focus never
// sees it.
void install();

// A widget whose value the wheel would turn: a spin box, a combo box, a slider or a switch; a
// scroll bar is none.
bool turnsValue(const QWidget *widget);

// The wheel event, taken at position (in from's coordinates), goes to from, or when from is an
// editor or lies in one to the widget holding it, and on up until a widget takes it; editors on
// the way are passed by. True when one took it.
bool scrollPast(QWidget *from, const QPointF &position, const QWheelEvent &event);

} // namespace EditorWheel
