#pragma once

#include <QVariant>

#include <functional>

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

// The user's edit runs from the moment they start it (the focus put in by a click or Tab, a key,
// a step) until it is confirmed, taken back or the focus leaves; meanwhile the node's values
// wait, so that what is written is exactly what the user typed. A window or a menu taking the
// focus for a while does not end it, nor does the focus given back with a page start one.
bool editing(const QWidget *editor);
// Watches the editor (and its text field) for the start and end of the user's edits. takeBack,
// if given, runs on Escape during an edit: the caller shows the node's value again and nothing is
// written; the key goes no further when the user had changed the value. left runs when the focus
// leaves an edit that changed nothing. Once per editor.
void track(QWidget *editor, std::function<void()> takeBack = {},
           std::function<void()> left = {});
// An edit the user started otherwise (an editor opened by their double click or key).
void beginEditing(QWidget *editor);
// The edit was confirmed or taken back: the node's values show again.
void endEditing(QWidget *editor);

} // namespace UserEdit
