/*
 * Creates, fills and reads back the value editors of the register tree. The node behind an index
 * decides the editor: a list for enumeration texts, otherwise one chosen by FORMAT, with the type
 * of the value as the last resort. UserEdit is told of each editor made here and is asked later
 * whether the user has changed it, so that model updates do not overwrite typing and untouched
 * editors write nothing. The event filter adds selection of the old text on F2 and on focus.
 */
#include "EnumItemDelegate.h"

#include "DigitDoubleSpinBox.h"
#include "UserEdit.h"
#include "VarTreeModel.h"
#include "WideSpinBox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QTreeView>

#include <cmath>
#include <limits>

namespace {

// Held in 64 bits because it exceeds INT_MAX; it is the upper limit of the spin boxes made by
// wideSpinBox.
constexpr qint64 uint32Max = 0xFFFFFFFFll;

// The internal pointer is cast only when the index belongs directly to a VarTreeModel. An index of
// another model, such as a proxy, gives null, because its internal pointer means something else.
const VarTreeNode *nodeOf(const QModelIndex &index)
{
    if (!index.isValid() || !qobject_cast<const VarTreeModel *>(index.model()))
        return nullptr;
    return static_cast<const VarTreeNode *>(index.internalPointer());
}

WideSpinBox *wideSpinBox(QWidget *parent, int base)
{
    auto *box = new WideSpinBox(parent);
    box->setRange(0, uint32Max);
    box->setDisplayIntegerBase(base);
    return box;
}

// Waits for the event loop, because the mouse press that gives focus goes on to place the cursor
// and would clear a selection made at once. With the edit as context object, the call is dropped
// if the edit is destroyed first.
void selectAllLater(QLineEdit *edit)
{
    if (edit)
        QTimer::singleShot(0, edit, [edit] { edit->selectAll(); });
}

} // namespace

QSize EnumItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Rows are at least 26 pixels high, and taller where the base class asks for more.
    size.setHeight(std::max(size.height(), 26));
    return size;
}

QWidget *EnumItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                        const QModelIndex &index) const
{
    const VarTreeNode *node = nodeOf(index);
    if (!node)
        return nullptr;
    // A node with children is a mere group and gets no editor, unless it is a bitfield register,
    // which has a value of its own besides its fields.
    if (!node->children().isEmpty() && !node->isBitfieldRegister())
        return nullptr;

    if (node->entry.hasEnum) {
        auto *combo = new QComboBox(parent);
        // createEditor is const, while installing a filter needs a non-const object, hence the
        // cast here and for the other editors below.
        combo->installEventFilter(const_cast<EnumItemDelegate *>(this));
        combo->setAttribute(Qt::WA_StyledBackground, true);
        auto *list = new QListView(combo);
        list->setTextElideMode(Qt::ElideNone);
        list->setUniformItemSizes(false);
        combo->setView(list);
        const QFontMetrics fm(list->font());
        int widest = 0;
        for (auto it = node->entry.enumTexts.cbegin(); it != node->entry.enumTexts.cend(); ++it) {
            // The enumeration number goes in as item data, which setEditorData searches to find
            // the entry for a value.
            combo->addItem(it.value(), int(it.key()));
            widest = std::max(widest, fm.horizontalAdvance(it.value()));
        }
        // The popup gets room for the widest text plus icon, frame and scroll bar, as eliding is
        // off. An icon 16 pixels wide reserves 38; no icon reserves 16.
        const int iconAllowance =
            combo->iconSize().width() < 1 ? 16 : combo->iconSize().width() + 22;
        QStyle *style = combo->style();
        list->setMinimumWidth(widest + iconAllowance +
                              2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth) +
                              style->pixelMetric(QStyle::PM_ScrollBarExtent));
        combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        // Converts pixels to characters: a widest text of 130 pixels at an average of 7 gives 19.
        // The lower bound of 1 prevents a division by zero.
        const int average = std::max(1, combo->fontMetrics().averageCharWidth());
        combo->setMinimumContentsLength(int(std::lround(double(widest) / average)));
        UserEdit::track(combo);
        return combo;
    }

    // The lowered, trimmed copy serves the numeric and bool formats, while "binary" and "string"
    // are compared with FORMAT exactly as it stands. Anything unmatched falls through to the
    // choice by value type.
    const QString f = node->entry.FORMAT().trimmed().toLower();
    QWidget *editor = nullptr;
    if (f == QLatin1String("int")) {
        auto *spin = new QSpinBox(parent);
        spin->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        editor = spin;
    } else if (f == QLatin1String("uint")) {
        editor = wideSpinBox(parent, 10);
    } else if (f == QLatin1String("float") || f.startsWith(u'q')) {
        auto *spin = new DigitDoubleSpinBox(parent);
        // Six decimals also limit the value itself, since QDoubleSpinBox rounds to what it
        // displays.
        spin->setDecimals(6);
        spin->setRange(-1e12, 1e12);
        editor = spin;
    } else if (f == QLatin1String("bool")) {
        editor = new QCheckBox(parent);
    } else if (f == QLatin1String("hex")) {
        WideSpinBox *spin = wideSpinBox(parent, 16);
        spin->setPrefix(QStringLiteral("0x"));
        spin->setCursor(Qt::ArrowCursor);
        editor = spin;
    } else if (node->entry.FORMAT() == QLatin1String("binary")) {
        editor = wideSpinBox(parent, 2);
    } else if (node->entry.FORMAT() == QLatin1String("string")) {
        editor = new QLineEdit(parent);
    } else {
        const QVariant value = index.data(Qt::EditRole);
        const int type = value.typeId();
        // Qt's default editor for these is a QSpinBox, which stops at INT_MAX.
        if (type == QMetaType::UInt || type == QMetaType::ULongLong ||
            type == QMetaType::LongLong) {
            editor = wideSpinBox(parent, 10);
        } else {
            editor = QStyledItemDelegate::createEditor(parent, QStyleOptionViewItem(), index);
        }
    }
    if (editor) {
        editor->installEventFilter(const_cast<EnumItemDelegate *>(this));
        // Escape is the view's: it closes the editor without a write.
        UserEdit::track(editor);
    }
    return editor;
}

void EnumItemDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (!index.isValid() || !index.model())
        return;
    // From the user's first change on, the node's values change neither what they type nor what
    // they have selected; until then the editor follows the node.
    if (UserEdit::editing(editor) || UserEdit::changed(editor))
        return;
    const QVariant v = index.data(Qt::EditRole);
    const VarTreeNode *node = nodeOf(index);
    const bool enumerated = node && node->entry.hasEnum;
    // The editor's class selects the conversion, so each type made by createEditor needs a branch
    // here or must suit the base class.
    UserEdit::showValue(editor, [&] {
        if (enumerated) {
            if (auto *combo = qobject_cast<QComboBox *>(editor)) {
                // A value with no entry in the list leaves the current selection as it is.
                const int found = combo->findData(v.toInt(), Qt::UserRole, Qt::MatchExactly);
                if (found >= 0)
                    combo->setCurrentIndex(found);
            }
        } else if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
            spin->setValue(v.toInt());
        } else if (auto *wide = qobject_cast<WideSpinBox *>(editor)) {
            wide->setValue(v.toLongLong());
        } else if (auto *dspin = qobject_cast<QDoubleSpinBox *>(editor)) {
            dspin->setValue(v.toDouble());
        } else if (auto *check = qobject_cast<QCheckBox *>(editor)) {
            check->setChecked(v.toBool());
        } else if (auto *line = qobject_cast<QLineEdit *>(editor)) {
            line->setText(v.toString());
        } else {
            QStyledItemDelegate::setEditorData(editor, index);
        }
    });
}

void EnumItemDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                    const QModelIndex &index) const
{
    if (!index.isValid() || !model)
        return;
    // An editor closed without a change writes nothing: an unknown value, shown as 0 by the
    // editor, would otherwise be written as 0, and a value the node sent meanwhile would go back.
    // Nor does an empty or half-typed text, for which a spin box would give its last number.
    const VarTreeNode *node = nodeOf(index);
    const bool enumerated = node && node->entry.hasEnum;
    // An enumerated register is written from its list only.
    if (enumerated && !qobject_cast<QComboBox *>(editor))
        return;
    if (!UserEdit::valueOf(editor).isValid()) {
        // An editor of Qt's own choosing writes what it holds once the user changed it.
        if (!enumerated && (UserEdit::editing(editor) || UserEdit::changed(editor))) {
            UserEdit::settle(editor);
            QStyledItemDelegate::setModelData(editor, model, index);
        }
        return;
    }
    // An invalid result ends the write before settle and setData are reached.
    const QVariant value = UserEdit::confirm(editor).value;
    if (!value.isValid())
        return;
    UserEdit::settle(editor);
    model->setData(index, value, Qt::EditRole);
}

void EnumItemDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                            const QModelIndex &) const
{
    // The editor fills the whole cell, where the base class would fit it to the item's text area.
    editor->setGeometry(option.rect);
}

// Serves two kinds of watched object: a tree view, for which only F2 matters, and the editors that
// createEditor registered.
bool EnumItemDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (auto *view = qobject_cast<QTreeView *>(watched)) {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent *>(event)->key() == Qt::Key_F2) {
            const QModelIndex index = view->currentIndex();
            view->edit(index);
            // The selection is queued until edit() has opened the editor. The persistent index
            // follows its row if the model changes meanwhile, and the view as context cancels the
            // call if it is destroyed.
            const QPersistentModelIndex target(index);
            QTimer::singleShot(0, view, [view, target] {
                QWidget *editor = view->indexWidget(target);
                if (!editor)
                    editor = view->findChild<QWidget *>();
                if (!editor)
                    return;
                auto *line = qobject_cast<QLineEdit *>(editor);
                // Spin boxes keep their text in a child line edit, so that is what receives focus
                // and selection.
                if (!line)
                    line = editor->findChild<QLineEdit *>();
                if (!line)
                    return;
                line->setFocus(Qt::OtherFocusReason);
                line->selectAll();
            });
            // Consuming the key keeps the view from handling F2 a second time.
            return true;
        }
        // The view is not an editor: its own keys (Tab, Escape, Return) are not editor keys.
        return false;
    }

    // Selecting on focus lets typing replace the old value. A combo box qualifies only when
    // editable, as otherwise it has no line edit.
    if (event->type() == QEvent::FocusIn) {
        if (auto *line = qobject_cast<QLineEdit *>(watched))
            selectAllLater(line);
        else if (auto *spin = qobject_cast<QAbstractSpinBox *>(watched))
            selectAllLater(spin->findChild<QLineEdit *>());
        else if (auto *combo = qobject_cast<QComboBox *>(watched); combo && combo->isEditable())
            selectAllLater(combo->lineEdit());
    }
    // The focus event is passed on too: the base class handles the editor keys and commits and
    // closes the editor when focus leaves it.
    return QStyledItemDelegate::eventFilter(watched, event);
}
