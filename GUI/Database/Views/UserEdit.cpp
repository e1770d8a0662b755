#include "UserEdit.h"

#include "WideSpinBox.h"

#include "EditorWheel.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QValidator>

#include <algorithm>

namespace {

constexpr char shownProperty[] = "userEditShown";
constexpr char editingProperty[] = "userEditing";
// Set while the program puts its value into the editor: the signals that brings are not the user's.
constexpr char showingProperty[] = "userEditShowing";
constexpr char trackerName[] = "userEditTracker";
// The text as the user confirmed it (Return, Enter, the focus leaving), before the editor put its
// own number back.
constexpr char confirmedTextProperty[] = "userEditConfirmedText";

QLineEdit *textFieldOf(const QWidget *editor)
{
    if (auto *edit = qobject_cast<QLineEdit *>(const_cast<QWidget *>(editor)))
        return edit;
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(const_cast<QWidget *>(editor)))
        return spin->findChild<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly);
    if (auto *combo = qobject_cast<QComboBox *>(const_cast<QWidget *>(editor)))
        return combo->isEditable() ? combo->lineEdit() : nullptr;
    return nullptr;
}

// Where a number begins in its editor's text: after a spin box's prefix.
int numberStart(const QWidget *editor)
{
    if (auto *wide = qobject_cast<const WideSpinBox *>(editor))
        return int(wide->prefix().size());
    if (auto *spin = qobject_cast<const QSpinBox *>(editor))
        return int(spin->prefix().size());
    if (auto *spin = qobject_cast<const QDoubleSpinBox *>(editor))
        return int(spin->prefix().size());
    return 0;
}

// The text cursor and the other end of the selection, each as a distance from the end of the
// text, or at the number's start: a new value of another length keeps them on the same digits.
class TextPlace
{
public:
    explicit TextPlace(QWidget *editor)
        : field(textFieldOf(editor))
        , start(numberStart(editor))
    {
        if (!field || !(field->hasFocus() || editor->hasFocus()))
            return;
        length = int(field->text().size());
        cursor = field->cursorPosition();
        anchor = cursor;
        if (field->hasSelectedText())
            anchor =
                cursor == field->selectionStart() ? field->selectionEnd() : field->selectionStart();
        kept = true;
    }

    void restore() const
    {
        if (!kept || !field)
            return;
        const int now = int(field->text().size());
        const int to = moved(cursor, now);
        const int from = moved(anchor, now);
        if (to == from)
            field->setCursorPosition(to);
        else
            field->setSelection(from, to - from);
    }

private:
    int moved(int position, int now) const
    {
        if (position <= start)
            return std::min(position, now);
        return std::clamp(now - (length - position), std::min(start, now), now);
    }

    QPointer<QLineEdit> field;
    int start = 0;
    int length = 0;
    int cursor = 0;
    int anchor = 0;
    bool kept = false;
};

// QSpinBox reads its text with a protected function; reached through a member pointer, it is its
// own reading, overrides included.
struct SpinBoxText : QSpinBox
{
    static int read(const QSpinBox *box, const QString &text)
    {
        int (QSpinBox::*valueFromText)(const QString &) const = &SpinBoxText::valueFromText;
        return (box->*valueFromText)(text);
    }
};

bool takenAsItStands(const QAbstractSpinBox *box, const QString &text)
{
    QString copy = text;
    int position = int(copy.size());
    return box->validate(copy, position) == QValidator::Acceptable;
}

// The value a text stands for in its editor, read as the editor reads it; invalid for a text the
// editor does not take as it stands (empty, half-typed, out of range).
QVariant valueOfText(const QWidget *editor, const QString &text)
{
    if (auto *wide = qobject_cast<const WideSpinBox *>(editor)) {
        qint64 value = 0;
        if (!takenAsItStands(wide, text) || !wide->valueFromText(text, &value))
            return {};
        return QVariant::fromValue<qlonglong>(value);
    }
    if (auto *spin = qobject_cast<const QSpinBox *>(editor))
        return takenAsItStands(spin, text) ? QVariant(SpinBoxText::read(spin, text)) : QVariant();
    if (auto *spin = qobject_cast<const QDoubleSpinBox *>(editor)) {
        if (!takenAsItStands(spin, text))
            return {};
        // To the box's decimals, as the box keeps its value.
        return QString::number(spin->valueFromText(text), 'f', spin->decimals()).toDouble();
    }
    if (auto *edit = qobject_cast<const QLineEdit *>(editor)) {
        if (text.trimmed().isEmpty())
            return {};
        if (const QValidator *validator = edit->validator()) {
            QString copy = text;
            int position = int(copy.size());
            if (validator->validate(copy, position) != QValidator::Acceptable)
                return {};
        }
        return text;
    }
    return {};
}

// Focus that only goes away for a while (another window in front, a menu or a list open) and
// comes back where it was: no end of an edit.
bool passingFocus(const QEvent *event)
{
    const Qt::FocusReason reason = static_cast<const QFocusEvent *>(event)->reason();
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
           reason == Qt::MenuBarFocusReason;
}

class EditTracker : public QObject
{
public:
    EditTracker(QWidget *editor, std::function<void()> takeBack, std::function<void()> left)
        : QObject(editor)
        , editor(editor)
        , takeBack(std::move(takeBack))
        , left(std::move(left))
    {
        setObjectName(QLatin1String(trackerName));
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::FocusOut:
            // Every focus change ends a spin box's edit, a passing one too.
            noteConfirmedText();
            if (passingFocus(event) || !UserEdit::editing(editor))
                break;
            UserEdit::endEditing(editor);
            // A changed value is the editor's own to confirm as the focus leaves.
            if (!UserEdit::changed(editor) && left)
                left();
            break;
        case QEvent::ShortcutOverride:
            // Escape is the editor's while there is an edit to take back.
            if (isEscape(event) && takeBack && UserEdit::changed(editor)) {
                event->accept();
                return true;
            }
            break;
        case QEvent::KeyPress: {
            if (isConfirmKey(event))
                noteConfirmedText();
            if (!isEscape(event) || !takeBack ||
                (!UserEdit::editing(editor) && !UserEdit::changed(editor)))
                break;
            const bool typed = UserEdit::changed(editor);
            UserEdit::endEditing(editor);
            takeBack();
            return typed;
        }
        default:
            break;
        }
        return false;
    }

private:
    static bool isEscape(const QEvent *event)
    {
        const auto *key = static_cast<const QKeyEvent *>(event);
        return key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier;
    }

    static bool isConfirmKey(const QEvent *event)
    {
        const int key = static_cast<const QKeyEvent *>(event)->key();
        return key == Qt::Key_Return || key == Qt::Key_Enter;
    }

    void noteConfirmedText()
    {
        if (const QLineEdit *field = textFieldOf(editor))
            editor->setProperty(confirmedTextProperty, field->text());
    }

    QWidget *editor;
    std::function<void()> takeBack;
    std::function<void()> left;
};

} // namespace

namespace UserEdit {

QVariant valueOf(const QWidget *editor)
{
    if (!editor)
        return {};
    if (auto *wide = qobject_cast<const WideSpinBox *>(editor))
        return QVariant::fromValue<qlonglong>(wide->value());
    if (auto *spin = qobject_cast<const QSpinBox *>(editor))
        return spin->value();
    if (auto *spin = qobject_cast<const QDoubleSpinBox *>(editor))
        return spin->value();
    if (auto *combo = qobject_cast<const QComboBox *>(editor))
        return combo->currentIndex() < 0 ? QVariant() : combo->currentData(Qt::UserRole);
    if (auto *slider = qobject_cast<const QAbstractSlider *>(editor))
        return slider->value();
    if (auto *button = qobject_cast<const QAbstractButton *>(editor))
        return button->isChecked();
    if (auto *edit = qobject_cast<const QLineEdit *>(editor))
        return edit->text();
    return {};
}

void watch(QWidget *editor)
{
    if (editor && !editor->property(shownProperty).isValid())
        markShown(editor);
}

void markShown(QWidget *editor)
{
    markShown(editor, valueOf(editor));
}

void markShown(QWidget *editor, const QVariant &value)
{
    if (!editor)
        return;
    editor->setProperty(shownProperty, QVariantList{value});
    editor->setProperty(confirmedTextProperty, QVariant());
    if (QLineEdit *field = textFieldOf(editor))
        field->setModified(false);
}

bool changed(const QWidget *editor)
{
    if (!editor)
        return false;
    if (const QLineEdit *field = textFieldOf(editor); field && field->isModified())
        return true;
    const QVariant shown = editor->property(shownProperty);
    // Never shown: only text typed into it (above) is the user's.
    if (!shown.isValid())
        return false;
    const QVariant was = shown.toList().value(0);
    const QVariant now = valueOf(editor);
    if (was.isValid() != now.isValid())
        return true;
    return now.isValid() && now != was;
}

void settle(QWidget *editor)
{
    markShown(editor);
}

Confirmation confirm(QWidget *editor)
{
    Confirmation result;
    if (!editor)
        return result;
    const QVariant confirmedText = editor->property(confirmedTextProperty);
    editor->setProperty(confirmedTextProperty, QVariant());
    if (!valueOf(editor).isValid())
        return result;
    const QLineEdit *field = textFieldOf(editor);
    if (!field || qobject_cast<QComboBox *>(editor)) {
        if (editing(editor) || changed(editor))
            result.value = valueOf(editor);
        return result;
    }
    const QVariant value =
        valueOfText(editor, confirmedText.isValid() ? confirmedText.toString() : field->text());
    if (!value.isValid()) {
        result.incomplete = true;
        return result;
    }
    const QVariant shown = editor->property(shownProperty);
    if (shown.isValid() ? value == shown.toList().value(0)
                        : !field->isModified() && !editing(editor))
        return result;
    result.value = value;
    return result;
}

bool editing(const QWidget *editor)
{
    return editor && editor->property(editingProperty).toBool();
}

void showValue(QWidget *editor, const std::function<void()> &put)
{
    if (!editor)
        return;
    const TextPlace place(editor);
    const bool nested = editor->property(showingProperty).toBool();
    editor->setProperty(showingProperty, true);
    put();
    editor->setProperty(showingProperty, nested);
    place.restore();
    markShown(editor);
}

void track(QWidget *editor, std::function<void()> takeBack, std::function<void()> left)
{
    if (!editor || editor->findChild<QObject *>(QLatin1String(trackerName),
                                                Qt::FindDirectChildrenOnly))
        return;
    // The wheel reaches the editor only once the user has put the focus in it.
    EditorWheel::install();
    auto *tracker = new EditTracker(editor, std::move(takeBack), std::move(left));
    editor->installEventFilter(tracker);
    QLineEdit *field = textFieldOf(editor);
    if (field && field != editor)
        field->installEventFilter(tracker);
    // The user's first change starts the edit; focus, clicks, selecting and moving the cursor
    // change nothing, so the node's values go on showing until then.
    const auto changedByUser = [editor] {
        if (editor->property(showingProperty).toBool())
            return;
        editor->setProperty(confirmedTextProperty, QVariant());
        beginEditing(editor);
    };
    // A spin box also reports its unchanged value as it takes a Return: only a step that moved it
    // away from the value shown is a change.
    const auto stepped = [editor] {
        const QVariant shown = editor->property(shownProperty);
        if (!editor->property(showingProperty).toBool() &&
            (!shown.isValid() || shown.toList().value(0) != valueOf(editor)))
            beginEditing(editor);
    };
    if (field)
        QObject::connect(field, &QLineEdit::textEdited, tracker, changedByUser);
    if (auto *wide = qobject_cast<WideSpinBox *>(editor))
        QObject::connect(wide, &WideSpinBox::valueChanged, tracker, stepped);
    else if (auto *spin = qobject_cast<QSpinBox *>(editor))
        QObject::connect(spin, &QSpinBox::valueChanged, tracker, stepped);
    else if (auto *spin = qobject_cast<QDoubleSpinBox *>(editor))
        QObject::connect(spin, &QDoubleSpinBox::valueChanged, tracker, stepped);
    else if (auto *combo = qobject_cast<QComboBox *>(editor))
        QObject::connect(combo, &QComboBox::activated, tracker, changedByUser);
    else if (auto *button = qobject_cast<QAbstractButton *>(editor))
        QObject::connect(button, &QAbstractButton::toggled, tracker, changedByUser);
}

void beginEditing(QWidget *editor)
{
    if (editor)
        editor->setProperty(editingProperty, true);
}

void endEditing(QWidget *editor)
{
    if (editor)
        editor->setProperty(editingProperty, false);
}

} // namespace UserEdit
