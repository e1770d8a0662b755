#include "UserEdit.h"

#include "WideSpinBox.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>

namespace {

constexpr char shownProperty[] = "userEditShown";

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

} // namespace UserEdit
