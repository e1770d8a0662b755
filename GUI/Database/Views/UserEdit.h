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

// What the user confirmed as an edit ends (Return, Enter, Tab, the focus leaving, a choice).
struct Confirmation
{
    // The value to write; invalid when there is nothing to write.
    QVariant value;
    // The text was empty or one the editor does not take as it stands: it confirms nothing.
    bool incomplete = false;
};
// A text counts as the editor reads it, and only when it stands for another value than the one
// shown as the edit began; the number a spin box keeps while its text is empty or half-typed (and
// puts back as the edit ends) is not the user's. The text is the one in the editor as the user
// confirmed it, before the editor rewrites it. A choice, a switch or a check box counts once the
// user changed it (a choice of the entry shown too: the model weighs it against the node). Any
// other widget gives nothing.
Confirmation confirm(QWidget *editor);

// The program's value goes into an editor: put runs with the editor's signals not taken for the
// user's change, then the value counts as shown. In an editor the user is in, the text cursor and
// selection stay on the same digits (counted from the end), and all of it selected stays all of
// it, so that a key then replaces what the user chose.
void showValue(QWidget *editor, const std::function<void()> &put);

// The user's edit runs from their first change (typing, a step, a choice, a cut or paste) until
// it is confirmed, taken back or the focus leaves; meanwhile the node's values wait, so that what
// is written is exactly what the user made. Until that first change an editor follows the node,
// with the focus in it or not. A window or a menu taking the focus for a while ends no edit.
bool editing(const QWidget *editor);
// Watches the editor (and its text field) for the user's changes and the end of their edits.
// takeBack, if given, runs on Escape during an edit: the caller shows the node's value again and
// nothing is written; the key goes no further when the user had changed the value. left runs
// when the focus leaves an edit that changed nothing. Once per editor.
void track(QWidget *editor, std::function<void()> takeBack = {},
           std::function<void()> left = {});
// An edit the user made otherwise (a choice of the entry already shown is one too).
void beginEditing(QWidget *editor);
// The edit was confirmed or taken back: the node's values show again.
void endEditing(QWidget *editor);

} // namespace UserEdit
