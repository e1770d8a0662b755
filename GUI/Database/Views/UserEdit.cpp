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
#include <QSpinBox>

namespace {

constexpr char shownProperty[] = "userEditShown";
constexpr char editingProperty[] = "userEditing";
constexpr char trackerName[] = "userEditTracker";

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

// Focus that only goes away for a while (another window in front, a menu or a list open) and
// comes back where it was: no end of an edit.
bool passingFocus(const QEvent *event)
{
    const Qt::FocusReason reason = static_cast<const QFocusEvent *>(event)->reason();
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
           reason == Qt::MenuBarFocusReason;
}

// The user put the focus in: a click, Tab or Shift+Tab, a shortcut. Focus the program gives back
// (a page brought to the front again) starts no edit.
bool userFocus(const QEvent *event)
{
    switch (static_cast<const QFocusEvent *>(event)->reason()) {
    case Qt::MouseFocusReason:
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        return true;
    default:
        return false;
    }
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
        case QEvent::FocusIn:
            if (userFocus(event))
                UserEdit::beginEditing(editor);
            break;
        case QEvent::FocusOut:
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
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
                break;
            if (!isEscape(event)) {
                UserEdit::beginEditing(editor);
                break;
            }
            if (!takeBack || (!UserEdit::editing(editor) && !UserEdit::changed(editor)))
                break;
            const bool typed = UserEdit::changed(editor);
            UserEdit::endEditing(editor);
            takeBack();
            return typed;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            UserEdit::beginEditing(editor);
            break;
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

bool editing(const QWidget *editor)
{
    return editor && editor->property(editingProperty).toBool();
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
    if (QLineEdit *field = textFieldOf(editor); field && field != editor)
        field->installEventFilter(tracker);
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
