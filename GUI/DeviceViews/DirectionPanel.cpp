/*
 * Stacks three progress rows in a column without a background of its own; the closing stretch
 * keeps them together at the top.
 */
#include "DirectionPanel.h"

#include "LevelBar.h"
#include "ProgressRow.h"

#include <QVBoxLayout>

DirectionPanel::DirectionPanel(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 4, 0);
    layout->setSpacing(12);
    quality = new ProgressRow(QStringLiteral("Signal Quality"), this);
    gain = new ProgressRow(QStringLiteral("Receiver Gain"), this);
    transfer = new ProgressRow(QStringLiteral("Data Transfer"), this);
    // Only this bar takes its colour from its level; the other two keep the fixed green gradient.
    quality->bar()->setQualityMode(true);
    layout->addWidget(quality);
    layout->addWidget(gain);
    layout->addWidget(transfer);
    layout->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_StyledBackground, false);
}
