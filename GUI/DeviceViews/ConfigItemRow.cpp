/*
 * Builds a row around a plain line edit as placeholder, which setEditor later swaps for the real
 * editor. Each swap empties the layout and fills it again, because the arrangement depends on the
 * editor's type. The key and suffix labels are kept throughout.
 */
#include "ConfigItemRow.h"

#include "ClearableEditor.h"
#include "ToggleSlider.h"
#include "UiBox.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

ConfigItemRow::ConfigItemRow(const ConfigDef &def, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->setAlignment(Qt::AlignVCenter);

    keyLabel = new QLabel(this);
    keyLabel->setObjectName(QStringLiteral("KeyLabel"));
    // Labels often carry Reglist names: never rich text.
    keyLabel->setTextFormat(Qt::PlainText);
    keyLabel->setText(def.label);
    keyLabel->setWordWrap(false);
    keyLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    keyLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    keyLabel->setMinimumWidth(50);
    keyLabel->setMaximumWidth(50);

    auto *placeholder = new QLineEdit(this);
    placeholder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    placeholder->setMinimumWidth(50);
    editor = placeholder;

    suffixLabel = new QLabel(this);
    suffixLabel->setObjectName(QStringLiteral("ConfigSuffix"));
    suffixLabel->setTextFormat(Qt::PlainText);
    suffixLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    suffixLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    layout->addWidget(keyLabel);
    layout->addWidget(placeholder);
    layout->addWidget(suffixLabel);
}

void ConfigItemRow::setEditor(QWidget *newEditor)
{
    if (!newEditor)
        return;
    if (editor && editor != newEditor)
        editor->deleteLater();
    editor = newEditor;
    editor->setParent(this);
    if (qobject_cast<QLineEdit *>(editor) || qobject_cast<QComboBox *>(editor) ||
        qobject_cast<ClearableEditor *>(editor)) {
        editor->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        editor->setMinimumWidth(90);
    }

    auto *layout = static_cast<QHBoxLayout *>(this->layout());
    // Deleting the items frees the layout's entries and any earlier stretch, but not the widgets
    // they refer to.
    while (QLayoutItem *item = layout->takeAt(0))
        delete item;
    layout->addWidget(keyLabel);
    if (qobject_cast<ToggleSlider *>(editor)) {
        editor->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // A toggle keeps its own size and is pushed to the right; other editors take all the free
        // width.
        layout->addStretch(1);
        layout->addWidget(editor, 0, Qt::AlignVCenter);
        stretchInserted = true;
    } else {
        layout->addWidget(editor, 1);
        stretchInserted = false;
    }
    layout->addWidget(suffixLabel);
    // Changing the parent hides a widget, so it has to be shown again.
    editor->show();
    // A new editor knows nothing of a column width set earlier; 0 means none was set.
    if (fixedEditorWidth > 0)
        UiBox::setEditorColumnWidth({this}, fixedEditorWidth);
}
