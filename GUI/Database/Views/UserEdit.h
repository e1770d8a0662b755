#pragma once

#include <QVariant>

class QWidget;

// Whether a register editor holds a value the user put there. The program fills an editor with
// the node's value and marks it shown; only a value the user then changed (typed, stepped,
// chose, toggled) counts as an edit. Focus arriving or leaving, a window or page change, a value
// the node sent: none of them is one, so none of them writes.
namespace UserEdit {

// The editor's value as it would be written: a spin box's number, a combo box's code, a switch's
// or check box's state, a line edit's text. Invalid for any other widget.
QVariant valueOf(const QWidget *editor);

// An editor whose edits are about to be written: what it holds counts as shown, unless a value
// was shown already.
void watch(QWidget *editor);

// The editor now shows the program's value: remembered, and text typed before is forgotten.
void markShown(QWidget *editor);
// As above, for a value about to be put into the editor (whose signals may then run the
// editor's own handlers).
void markShown(QWidget *editor, const QVariant &value);

// True when the user changed the editor since it was last shown: its value differs from the one
// shown, or text was typed into it. An editor never shown counts as unchanged only if typed
// into nothing and never moved.
bool changed(const QWidget *editor);

// An edit was written (or refused): what the editor holds is taken as shown.
void settle(QWidget *editor);

} // namespace UserEdit
