#include "SignalSpec.h"

#include "HwFwBar.h"
#include "HwFwTexts.h"
#include "PlainText.h"
#include "UiBox.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <QAbstractSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

QWidget *createSignalEditor(UiBox *card, VarTreeModel *model, const SignalSpec &spec, QWidget *host)
{
    VarTreeNode *node = model ? model->findLeaf(spec.registerName) : nullptr;
    // A Reglist may carry the value as a field of a wider register (two temperatures in one
    // word): found by its name all the same, or the row would stay empty.
    if (!node && model) {
        node = model->findNode(spec.registerName);
        if (node && !node->isBitField)
            node = nullptr;
    }
    QWidget *editor = card->createEditor(node, model, host);
    if (!node)
        return editor;

    const bool scaled = spec.scale != 1.0;
    int decimals = spec.decimals;
    if (scaled) {
        const int editorDecimals = UiBox::scaledEditorDecimals(spec.scale, spec.decimals);
        QWidget *decimal = UiBox::makeScaledEditor(editor, spec.scale, editorDecimals);
        if (decimal != editor) {
            // Fed with as many decimals as it holds: a value shown rounded would be written back
            // rounded at the next focus change.
            decimals = editorDecimals;
            editor = decimal;
        }
    }
    editor->setToolTip(plainToolTip(UiBox::registerToolTip(node)));

    ModelBinder::Spec bindSpec =
        ModelBinder::leafSpec(spec.registerName, spec.scale, decimals >= 0 ? decimals : -1);
    if (node->isBitField)
        bindSpec.kind = ModelBinder::Name;

    const QModelIndex valueIndex = model->indexForNode(node, 1);
    if (valueIndex.isValid()) {
        // A shown value typed back must reach the register in raw units.
        if (scaled &&
            (qobject_cast<QAbstractSpinBox *>(editor) || qobject_cast<QLineEdit *>(editor)))
            UiBox::connectScaledEditorWrites(editor, model, valueIndex, spec.scale);
        else
            UiBox::connectEditorWrites(editor, model, valueIndex);
    }
    QPointer<QWidget> guard(editor);
    card->binder()->bind(bindSpec, [guard](const QString &text) {
        if (guard)
            UiBox::setEditorValue(guard, text);
    });
    return editor;
}

QLabel *createStatusKeyLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("ValueLabel"));
    label->setProperty("kind", QStringLiteral("key"));
    return label;
}

QWidget *createStatusHwFwBar(const HwFwTexts &texts, QWidget *parent)
{
    QWidget *bar = createHwFwBar(texts, parent);
    bar->setObjectName(QStringLiteral("HwFwBar"));
    repolishWidget(bar);
    bar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return bar;
}

void layOutStatusView(QWidget *view, const QString &objectName, UiBox *card)
{
    view->setObjectName(objectName);
    // As wide as its card wants where there is room, narrower (down to the editors' minimum)
    // beside the sidebar on a 1280-pixel screen rather than wider than the page.
    view->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    view->setAutoFillBackground(true);
    view->setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QHBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    card->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    layout->addWidget(card, 0, Qt::AlignLeft | Qt::AlignTop);
}
