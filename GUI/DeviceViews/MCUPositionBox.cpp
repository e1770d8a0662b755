/*
 * Builds a card that holds a position signal box with two buttons below it and ties them to the
 * registers of a node. The constructor lays out the buttons and an empty grid without needing a
 * model. A later bind() adds the signal box and its caption, connects the buttons to their bits
 * and refreshes the binder so that current values show.
 */
#include "MCUPositionBox.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

MCUPositionBox::MCUPositionBox(const QString &title, OnlineDatabase *database, QWidget *parent)
    : MCUBoxBase(title, database, parent)
{
    positionContent = new QWidget(card);
    gridLayout = new QGridLayout(positionContent);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setHorizontalSpacing(8);
    gridLayout->setVerticalSpacing(6);
    auto *buttons = new QWidget(positionContent);
    auto *buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->setSpacing(6);
    gotoBtn = makeControlButton(tr("GOTO"), buttons);
    holdBtn = makeControlButton(tr("HOLD"), buttons);
    buttonLayout->addWidget(gotoBtn);
    buttonLayout->addWidget(holdBtn);
    // Row 1, because bind() puts the signal box and its caption into row 0.
    gridLayout->addWidget(buttons, 1, 0, Qt::AlignLeft);
    contentLayout->addWidget(positionContent, 0, Qt::AlignTop);
    setOn(true);
}

void MCUPositionBox::bind(VarTreeModel *sourceModel, const SignalPairSpec &position)
{
    if (!sourceModel)
        return;
    // The reset has to come before the binds below; done later, it would discard them ahead of
    // refreshAll().
    resetBinder();
    positionFrame = createSignalBox(sourceModel, position, positionContent);
    gridLayout->addWidget(positionFrame, 0, 0);
    auto *caption = new QLabel(positionContent);
    caption->setTextFormat(Qt::PlainText);
    caption->setText(position.caption);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    gridLayout->addWidget(caption, 0, 1);
    bindRunControlBit(sourceModel, 2, gotoBtn, {});
    bindRunControlBit(sourceModel, 3, holdBtn, {});
    binder()->refreshAll();
    setEnabled(true);
}
