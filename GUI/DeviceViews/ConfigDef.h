#pragma once

#include <QString>
#include <QStringList>

// One configuration row of a card: its label and the register it shows and edits.
struct ConfigDef
{
    QString label;
    QString registerName;
    // 2: the register name is taken from perIndexNames by the card's index.
    int kind = 0;
    QStringList perIndexNames;
    quint16 address = 0;
    int mask = 0;
    double step = 0.0;
};
