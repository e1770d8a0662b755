#pragma once

// Shared helpers of the plot tests: Python's csv and configparser as independent readers, and a
// register tree node with a given width, format and value.

#include "TestEnvironment.h"
#include "VarTreeNode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStringList>

namespace PlotsTestKit {

inline QString runPython(const QStringList &args, bool *ok = nullptr)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 QStringList{TestEnvironment::sourceFile(QStringLiteral("Plots/trend_csv.py"))}
                     + args);
    const bool finished = python.waitForFinished(30000) && python.exitCode() == 0;
    if (ok)
        *ok = finished;
    if (!finished)
        qWarning() << python.readAllStandardError();
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

// The rows of a CSV file as Python's csv module reads them.
inline QList<QStringList> readCsv(const QString &path)
{
    QList<QStringList> rows;
    const QJsonArray array =
        QJsonDocument::fromJson(runPython({QStringLiteral("read"), path}).toUtf8()).array();
    for (const QJsonValue &row : array) {
        QStringList fields;
        for (const QJsonValue &field : row.toArray())
            fields << field.toString();
        rows << fields;
    }
    return rows;
}

inline void setRegister(VarTreeNode &node, const QString &property, const QString &format,
                        quint32 value)
{
    node.entry.PROPERTY = property;
    node.entry.FORMAT = format;
    node.entry.value = QVariant::fromValue(value);
}

} // namespace PlotsTestKit
