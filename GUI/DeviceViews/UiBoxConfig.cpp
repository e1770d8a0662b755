// Configuration rows of a card: building them from their definitions, the register tool tip and
// the alignment of key and editor columns.
#include "UiBox.h"

#include "PlainText.h"

#include "ClearableEditor.h"
#include "ConfigItemRow.h"
#include "DeviceViewsLog.h"
#include "RegisterRules.h"
#include "ToggleSlider.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <bit>

namespace {

// Polishing first puts the style sheet's font in place; measured earlier, the text could get the
// width of another font.
int keyTextWidth(QLabel *label)
{
    label->ensurePolished();
    return label->fontMetrics().horizontalAdvance(label->text());
}

int widestKeyText(const QList<ConfigItemRow *> &rows)
{
    int widest = 0;
    for (ConfigItemRow *row : rows) {
        if (row && row->keyLabel)
            widest = std::max(widest, keyTextWidth(row->keyLabel));
    }
    return widest;
}

int widestEditorHint(const QList<ConfigItemRow *> &rows)
{
    int widest = 0;
    for (ConfigItemRow *row : rows) {
        if (row)
            widest = std::max(widest, UiBox::editorWidthHint(row->editor));
    }
    return widest;
}

// The sink of a read-only enum row: the text of the register's code, or "-".
ModelBinder::Sink enumTextSink(QWidget *editor, VarTreeModel *model, const VarTreeNode *node)
{
    // The sink can run after the editor or the model is gone, so both are guarded, the index is
    // persistent and the texts are copied instead of keeping the node.
    QPointer<QLineEdit> edit(qobject_cast<QLineEdit *>(editor));
    QPointer<VarTreeModel> source(model);
    const QPersistentModelIndex valueIndex(model->indexForNode(node, 1));
    const QMap<qint32, QString> texts = node->entry.enumTexts;
    // The text passed in is ignored: the code is read from the model's edit role. A vanished
    // model, an invalid index or a code without a text leaves "-".
    return [edit, source, valueIndex, texts](const QString &) {
        if (!edit)
            return;
        bool ok = false;
        const int code =
            source && valueIndex.isValid() ? source->data(valueIndex, Qt::EditRole).toInt(&ok) : 0;
        edit->setText(ok && texts.contains(code) ? texts.value(code) : QStringLiteral("-"));
    };
}

// A register that holds a single field with an enumeration (a whole-register field, as the
// modem status lists write them): the field, so that its row shows and edits the enumeration's
// text rather than the bare code. Null for anything else.
VarTreeNode *enumFieldOf(const VarTreeNode *node)
{
    // A register with enumeration texts of its own is left alone, and with two or more fields no
    // single text could stand for the whole register.
    if (!node || node->isBitField || !node->entry.enumTexts.isEmpty() ||
        node->children().size() != 1 || !node->isBitfieldRegister())
        return nullptr;
    VarTreeNode *field = node->children().first();
    return field->entry.hasEnum && !field->entry.enumTexts.isEmpty() ? field : nullptr;
}

} // namespace

// For each definition it makes a row, works out the binder spec, finds the node, makes the editor,
// connects its writes and binds a sink. With rebuild the old rows are dropped first and the
// columns aligned at the end; without it the new rows are added to the existing ones and no widths
// are set.
void UiBox::bindConfigGeneric(VarTreeModel *sourceModel, int index, const QList<ConfigDef> &defs,
                              const ConfigBindOps &ops, bool rebuild)
{
    if (!sourceModel)
        return;
    if (rebuild)
        clearRows();
    auto *containerLayout =
        configContainer ? qobject_cast<QVBoxLayout *>(configContainer->layout()) : nullptr;
    if (!containerLayout) {
        qCWarning(lcViews) << "UiBox: no configuration container with a vertical layout; rows of"
                           << objectName() << "not built";
        return;
    }
    // New rows go in by widget count, so spacers and stretches are not counted. Rows that
    // clearRows has just given up still count, as they leave the layout only when deleted.
    int position = 0;
    for (int i = 0; i < containerLayout->count(); ++i)
        position += containerLayout->itemAt(i)->widget() ? 1 : 0;

    for (const ConfigDef &def : defs) {
        auto *row = new ConfigItemRow(def, configContainer);
        row->setProperty("cfgKey", def.registerName);
        rows.append(row);
        containerLayout->insertWidget(position++, row);

        ModelBinder::Spec spec;
        spec.appendUnit = false;
        if (def.kind == 2) {
            spec.kind = ModelBinder::Name;
            spec.index = index;
            // The index picks the name, and one out of range falls back to the first: with two
            // names, index 1 gives the second and index 2 the first.
            if (def.perIndexNames.isEmpty())
                spec.name = def.registerName;
            else if (index < 0 || index >= def.perIndexNames.size())
                spec.name = def.perIndexNames.first();
            else
                spec.name = def.perIndexNames.at(index);
        } else if (ops.makeSpec) {
            spec = ops.makeSpec(spec, index, def.registerName);
        }
        VarTreeNode *node = binder()->findNode(spec);
        // Node and spec move to the field together; otherwise the editor would offer the field's
        // choices while the binder delivered the value of the register.
        if (VarTreeNode *field = enumFieldOf(node)) {
            node = field;
            spec.kind = ModelBinder::AddressMask;
            spec.address = field->registerAddress();
            spec.mask = int(field->bitFieldMask());
        }
        // makeEditor can be called with a null node, so a card can supply a widget for a row
        // without a register.
        QWidget *editor =
            ops.makeEditor ? ops.makeEditor(def.registerName.toLower(), node, sourceModel, row)
                           : nullptr;
        // Nothing to show: the row is taken out of the list before it is deleted, and the position
        // steps back so that the next row leaves no hole in the count.
        if (!editor && !node) {
            rows.removeOne(row);
            delete row;
            --position;
            continue;
        }
        // The node is not null here, since a row with neither editor nor node has been skipped
        // above.
        if (!editor)
            editor = createEditor(node, sourceModel, row);
        if (node) {
            const QString tip = plainToolTip(registerToolTip(node));
            editor->setToolTip(tip);
            row->keyLabel->setToolTip(tip);
            row->setToolTip(tip);
        }
        row->setEditor(editor);
        // A step of zero or less leaves the spin box its own step.
        if (def.step > 0) {
            if (auto *spin = qobject_cast<QSpinBox *>(editor))
                spin->setSingleStep(int(def.step));
            else if (auto *spin = qobject_cast<QDoubleSpinBox *>(editor))
                spin->setSingleStep(def.step);
        }
        const QModelIndex valueIndex =
            node ? sourceModel->indexForNode(node, 1) : QModelIndex();
        // A row without a node has no value index, so its editor is not connected for writing
        // here.
        if (valueIndex.isValid())
            connectEditorWrites(editor, sourceModel, valueIndex);

        ModelBinder::Sink sink;
        // A read-only enumeration shows its text in a line edit; the other editors take the
        // binder's text through setEditorValue.
        if (node && node->entry.hasEnum && isReadOnlyProperty(node->entry.PROPERTY())) {
            sink = enumTextSink(editor, sourceModel, node);
        } else {
            QPointer<QWidget> guard(editor);
            sink = [guard](const QString &text) {
                if (guard)
                    setEditorValue(guard, text);
            };
        }
        binder()->bind(spec, std::move(sink));
    }

    if (!rebuild)
        return;
    // The key column is at least 70 wide: a widest text of 55 gives 70, one of 90 gives 98. Rows
    // from earlier calls that are still in the list are measured as well.
    setKeyColumnWidth(rows, std::max(70, widestKeyText(rows) + 8));
    const int widest = widestEditorHint(rows);
    // Zero means that no editor asked for a width, as with toggles alone; the editors then keep
    // their own.
    if (widest > 0)
        setEditorColumnWidth(rows, widest + 6);
}

QString UiBox::registerToolTip(const VarTreeNode *node)
{
    if (!node)
        return {};
    QString tip = node->entry.NAME();
    if (!node->entry.ADDRESS().isEmpty())
        tip += QStringLiteral("\nAddress: %1").arg(node->entry.ADDRESS());
    const quint32 mask = node->bitFieldMask();
    // A mask of 0xF0 has 4 zeros below and 24 above, so low is 4, high is 31 - 24 = 7 and the line
    // reads "Bits: 7:4"; 0x10 reads "Bit: 4". A zero mask is left out because it would give low 32
    // and high -1.
    if (node->isBitField && mask != 0) {
        const int low = std::countr_zero(mask);
        const int high = 31 - std::countl_zero(mask);
        if (std::popcount(mask) == 1)
            tip += QStringLiteral("\nBit: %1").arg(low);
        else
            tip += QStringLiteral("\nBits: %1:%2").arg(high).arg(low);
    }
    return tip;
}

int UiBox::editorWidthHint(QWidget *editor)
{
    // Toggles return 0 so that they do not widen the column.
    if (!editor || qobject_cast<ToggleSlider *>(editor))
        return 0;
    // A text the editor should have room for: for a combo box it counts along with the entries,
    // for a line edit it replaces the current text.
    const QString sample = editor->property("widthSample").toString();
    if (auto *clearable = qobject_cast<ClearableEditor *>(editor)) {
        const int button = clearable->clearButton() ? clearable->clearButton()->sizeHint().width()
                                                    : 0;
        const int spacing = clearable->layout() ? clearable->layout()->spacing() : 4;
        // The inner line edit is measured by the same function, then the button and the gap are
        // added.
        return button + spacing + editorWidthHint(clearable->lineEdit());
    }
    if (auto *combo = qobject_cast<QComboBox *>(editor)) {
        const QFontMetrics fm = combo->fontMetrics();
        int a = sample.isEmpty() ? 0 : fm.horizontalAdvance(sample);
        for (int i = 0; i < combo->count(); ++i)
            a = std::max(a, fm.horizontalAdvance(combo->itemText(i)));
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        const int w1 = combo->style()
                           ->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(a, fm.height()),
                                              combo)
                           .width();
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        const int chrome = field.isValid() && field.width() < combo->width()
                               ? combo->width() - field.width()
                               : 0;
        // The larger of two estimates: the style's size for the widest text, and that text plus
        // what the box now spends outside its edit field. A box 120 wide with a field of 90 has 30
        // of chrome, so a text of 80 needs at least 80 + 2 + 30 = 112.
        return std::max(w1, a + 2 + chrome);
    }
    if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
        const QFontMetrics fm = edit->fontMetrics();
        const QString text = sample.isEmpty() ? edit->text() : sample;
        // Room for at least five digits, so that an empty or short value does not make the field
        // tiny.
        const int contentWidth =
            std::max(fm.horizontalAdvance(text), 5 * fm.horizontalAdvance(u'0')) + 2;
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.lineWidth =
            edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
                             : 0;
        return edit->style()
            ->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(contentWidth, fm.height()), edit)
            .width();
    }
    return editor->sizeHint().width();
}

int UiBox::keyColumnWidth(const QList<ConfigItemRow *> &rows, int before, int after)
{
    return before + widestKeyText(rows) + after;
}

void UiBox::setKeyColumnWidth(const QList<ConfigItemRow *> &rows, int width)
{
    for (ConfigItemRow *row : rows) {
        if (!row || !row->keyLabel)
            continue;
        // Equal minimum and maximum pin the width, so the editors behind the labels start at the
        // same place.
        row->keyLabel->setMinimumWidth(width);
        row->keyLabel->setMaximumWidth(width);
        row->keyLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        repolishWidget(row->keyLabel);
    }
}

int UiBox::editorColumnWidth(const QList<ConfigItemRow *> &rows, int extra)
{
    const int widest = widestEditorHint(rows);
    // The extra is left out when there is nothing to measure; the resulting 0 is a width that
    // setEditorColumnWidth ignores.
    return widest > 0 ? extra + widest : 0;
}

void UiBox::setEditorColumnWidth(const QList<ConfigItemRow *> &rows, int width)
{
    if (width < 1)
        return;
    for (ConfigItemRow *row : rows) {
        auto *layout = row ? qobject_cast<QHBoxLayout *>(row->layout()) : nullptr;
        if (!layout || !row->editor)
            continue;
        QWidget *editor = row->editor;
        row->fixedEditorWidth = width;
        // An editor whose horizontal policy is already Fixed keeps the size it has; the column
        // width is only noted in its row.
        if (editor->sizePolicy().horizontalPolicy() != QSizePolicy::Fixed) {
            editor->setMinimumWidth(width);
            editor->setMaximumWidth(width);
            editor->setSizePolicy(QSizePolicy::Fixed, editor->sizePolicy().verticalPolicy());
        }
        const int at = layout->indexOf(editor);
        if (at >= 0)
            layout->setStretch(at, 0);
        // The stretch goes in at the editor's own index, which pushes the editor to the right end
        // of the row. The flag keeps a second call from adding another one.
        if (!row->stretchInserted) {
            layout->insertStretch(at >= 0 ? at : 1, 1);
            row->stretchInserted = true;
        }
        layout->invalidate();
    }
}
