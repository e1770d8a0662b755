#pragma once

#include "ConfigDef.h"
#include "LinkMetrics.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Everything a modem page binds: the registers of each box and row, their key texts, how a name
// is chosen per downhole modem, the link bar scales and the flags that shape the page.
struct ModemLayout
{
    QList<ConfigDef> dataPortRows;
    QList<ConfigDef> settingsRows;
    QList<ConfigDef> uplinkRows;
    QList<ConfigDef> downlinkRows;
    QList<ConfigDef> dhModemRows;
    LinkMetrics linkMetrics;
    ConfigDef modemTypeDef;
    ConfigDef linkTuningDef;
    QList<ConfigDef> counterRows;
    bool surfaceSoftReset = true;
    bool dhEnableSwitch = true;
    QString surfaceTitle = QStringLiteral("Surface Modem");
    bool hasDhModemBoxes = true;
    bool hwFwBelowSettings = false;
    bool showUplink = true;
    QList<QPair<QString, QString>> enableWarnings;
    int linkBitBase = 0;
    int linkBitStride = 1;
    int tuningBit = 15;
    ConfigDef linkUpDef;
    ConfigDef linkTuningActiveDef;
};

// A row bound to one register name.
ConfigDef plainRow(const QString &label, const QString &registerName, double step = 0.0);
// A row whose register depends on the modem index (kind 2).
ConfigDef perIndexRow(const QString &label, const QStringList &names, double step = 0.0);
// The register a row binds for modem index (-1: no index).
QString resolveRowName(const ConfigDef &def, int index);

ModemLayout modemNodeLayout();
ModemLayout topsideModemLayout();
ModemLayout downholeModemLayout();
