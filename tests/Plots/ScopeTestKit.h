#pragma once

// Helpers of the oscilloscope tests: sample messages as a node sends them, a Reglist with the
// oscilloscope's registers, and files written by Python's csv module.

#include "Message.h"
#include "OscilloscopePanel.h"
#include "ReglistFixture.h"
#include "ScopeChannelTables.h"
#include "TestChildProcess.h"
#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextEdit>

#include <algorithm>

namespace ScopeTestKit {

// A sample as a node sends it to the program at address dest.
inline Message sample(quint8 node, quint8 code, qint16 value, quint8 dest = 0)
{
    Message m;
    m.payload.fill(0);
    m.src = node;
    m.dest = dest;
    m.len = 9;
    m.cmd = Message::highResBuf;
    m.reg = code;
    m.payload[0] = quint8(quint16(value) & 0xFF);
    m.payload[1] = quint8(quint16(value) >> 8);
    return m;
}

inline Message termination(quint8 node, quint8 dest = 0)
{
    return sample(node, 0xFF, 0, dest);
}

inline bool writeWithPython(const QString &path, const QList<QStringList> &rows)
{
    QJsonArray array;
    for (const QStringList &row : rows)
        array.append(QJsonArray::fromStringList(row));
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {TestEnvironment::sourceFile(QStringLiteral("Plots/scope_csv.py")), path,
                  QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact))});
    return python.waitForFinished(helperProcessWaitMs) && python.exitCode() == 0;
}

// The oscilloscope's registers: the select register with the given bit fields and the trigger.
inline QList<ReglistFixture::Register> scopeRegisters(const QString &selectFields,
                                                       const QString &triggerFields,
                                                       quint16 select = 0x30,
                                                       quint16 trigger = 0x31)
{
    ReglistFixture::Register sel;
    sel.name = QStringLiteral("Oscilloscope channel select");
    sel.address = select;
    sel.maskOpt = selectFields;
    ReglistFixture::Register trig;
    trig.name = QStringLiteral("Manual trigger");
    trig.address = trigger;
    trig.maskOpt = triggerFields;
    return {sel, trig};
}

// Bits 0 (PWM), 2 (the RPM group), 3 (Torque current), 14 (Iq, Id) and an unmapped bit 21.
inline QString standardSelectFields()
{
    return QStringLiteral("PWM-0x1[] RPM-0x4[] Torque-0x8[] Currents-0x4000[] Spare-0x200000[]");
}

// Bit fields for every bit of the channel table, named after their position.
inline QString allTableFields()
{
    QList<quint32> masks = scopeMaskChannels().keys();
    std::sort(masks.begin(), masks.end());
    QStringList fields;
    for (const quint32 mask : masks)
        fields << QStringLiteral("F%1-0x%2[]").arg(fields.size()).arg(mask, 0, 16);
    return fields.join(u' ');
}

inline QStringList rowTexts(const QTableWidget *table)
{
    QStringList out;
    for (int row = 0; row < table->rowCount(); ++row)
        out << table->item(row, 0)->text();
    return out;
}

inline int rowOf(const QTableWidget *table, const QString &text)
{
    return int(rowTexts(table).indexOf(text));
}

inline QString lastLog(const OscilloscopePanel &panel)
{
    return panel.statusLog()->document()->lastBlock().text();
}

} // namespace ScopeTestKit
