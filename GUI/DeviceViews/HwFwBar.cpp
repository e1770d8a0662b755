/*
 * Builds a two-row block with a line between the rows, each row having its key on the left and its
 * value pushed to the right. The object names let a style sheet address the parts.
 */
#include "HwFwBar.h"

#include "HwFwTexts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QWidget *hwFwBarRow(const QString &key, const QString &value, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *keyLabel = new QLabel(key, row);
    keyLabel->setObjectName(QStringLiteral("HwFwKey"));
    keyLabel->setMinimumWidth(24);
    // The texts come from the node.
    auto *valueLabel = new QLabel(row);
    valueLabel->setObjectName(QStringLiteral("HwFwValue"));
    // Set before the text, so that markup characters in it appear literally instead of being
    // detected as rich text.
    valueLabel->setTextFormat(Qt::PlainText);
    valueLabel->setText(value);
    layout->addWidget(keyLabel);
    layout->addStretch();
    layout->addWidget(valueLabel);
    return row;
}

} // namespace

// The texts are copied into the labels here, so a later change to them needs a new bar.
QWidget *createHwFwBar(const HwFwTexts &texts, QWidget *parent)
{
    auto *bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("HwFwBar"));
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout(bar);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(6);
    layout->addWidget(hwFwBarRow(QStringLiteral("HW"), texts.hardware, bar));
    auto *separator = new QFrame(bar);
    separator->setObjectName(QStringLiteral("HwFwSeparator"));
    separator->setFrameShape(QFrame::HLine);
    layout->addWidget(separator);
    layout->addWidget(hwFwBarRow(QStringLiteral("FW"), texts.firmware, bar));
    return bar;
}
