#pragma once

// Shared helpers of the custom-message and command-script tests: interface settings records,
// widgets found the way a user sees them, and Python's csv module as an independent reader and
// writer of the tab-separated files.

#include "CommunicationSettings.h"
#include "SerialBusSettings.h"
#include "TestChildProcess.h"

#include <QAbstractButton>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QWidget>
#include <QtTest>

namespace BusToolsTestKit {

// Registers (or replaces) the settings record of one interface.
inline SerialBusSettings *addInterface(const QString &id, int type, quint8 guiAddress,
                                       int canFrameFormat = 0)
{
    auto *s = new SerialBusSettings(id, id, type);
    s->guiAddress = guiAddress;
    s->canFrameFormat = canFrameFormat;
    CommunicationSettings::instance()->addSettings(s);
    return s;
}

template<typename Button = QAbstractButton>
Button *buttonWithText(const QWidget *root, const QString &text)
{
    for (Button *b : root->findChildren<Button *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

inline QLabel *labelNamed(const QWidget *root, const QString &objectName)
{
    return root->findChild<QLabel *>(objectName);
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Runs a Python snippet; argv[1] is the path. Returns standard output, empty on failure.
inline QByteArray runPython(const QString &code, const QStringList &args)
{
    QProcess python;
    python.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), code} + args);
    if (!python.waitForFinished(helperProcessWaitMs) || python.exitCode() != 0) {
        qWarning() << "python3 failed:" << python.readAllStandardError();
        return {};
    }
    return python.readAllStandardOutput();
}

// The rows of a tab-separated file as Python's csv module reads them (no quoting: the format
// has none).
inline QList<QStringList> pythonReadTsv(const QString &path)
{
    const QByteArray out = runPython(
        QStringLiteral("import csv, json, sys\n"
                       "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                       "    rows = list(csv.reader(f, delimiter='\\t', quoting=csv.QUOTE_NONE))\n"
                       "print(json.dumps(rows))\n"),
        {path});
    QList<QStringList> rows;
    for (const QJsonValue &row : QJsonDocument::fromJson(out).array()) {
        QStringList fields;
        for (const QJsonValue &field : row.toArray())
            fields << field.toString();
        rows << fields;
    }
    return rows;
}

// Writes rows with Python's csv writer (tab, no quoting, line feeds).
inline bool pythonWriteTsv(const QString &path, const QList<QStringList> &rows)
{
    QJsonArray array;
    for (const QStringList &row : rows)
        array.append(QJsonArray::fromStringList(row));
    const QByteArray out =
        runPython(QStringLiteral("import csv, json, sys\n"
                                 "rows = json.loads(sys.argv[2])\n"
                                 "with open(sys.argv[1], 'w', newline='', encoding='utf-8') as f:\n"
                                 "    w = csv.writer(f, delimiter='\\t', quoting=csv.QUOTE_NONE,\n"
                                 "                   lineterminator='\\n', escapechar=None)\n"
                                 "    w.writerows(rows)\n"
                                 "print('ok')\n"),
                  {path, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact))});
    return out.trimmed() == "ok";
}

} // namespace BusToolsTestKit
