#pragma once

// Shared helpers of the plot tests: Python's csv and configparser as independent readers, and a
// register tree node with a given width, format and value.

#include "TestChildProcess.h"
#include "TestEnvironment.h"
#include "VarTreeNode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace PlotsTestKit {

// Standard output of a tool, or empty (and its error shown) when it fails.
inline QString runTool(const QString &tool, const QStringList &args)
{
    QProcess process;
    process.start(tool, args);
    if (!process.waitForFinished(helperProcessWaitMs) || process.exitCode() != 0) {
        qWarning() << tool << process.readAllStandardError();
        return QString();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// What poppler's pdfinfo says of a PDF file.
inline QString pdfInfo(const QString &path)
{
    return runTool(QStringLiteral("pdfinfo"), {path});
}

inline int pdfPages(const QString &path)
{
    static const QRegularExpression pages(QStringLiteral("Pages:\\s+(\\d+)"));
    return pages.match(pdfInfo(path)).captured(1).toInt();
}

// The text of one page (from 1), or of all pages with page 0, as poppler's pdftotext reads it.
inline QString pdfText(const QString &path, int page = 0)
{
    QStringList args;
    if (page > 0)
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l")
             << QString::number(page);
    args << path << QStringLiteral("-");
    // The font's ligatures ("ﬁ") come back as their own characters, and runs of spaces as one.
    return runTool(QStringLiteral("pdftotext"), args)
        .normalized(QString::NormalizationForm_KC)
        .replace(QRegularExpression(QStringLiteral(" +")), QStringLiteral(" "));
}

inline QString runPython(const QStringList &args, bool *ok = nullptr)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 QStringList{TestEnvironment::sourceFile(QStringLiteral("Plots/trend_csv.py"))}
                     + args);
    const bool finished = python.waitForFinished(helperProcessWaitMs) && python.exitCode() == 0;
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
    node.entry.setText(RegisterTexts::Property, property);
    node.entry.setText(RegisterTexts::Format, format);
    node.entry.value = QVariant::fromValue(value);
}

} // namespace PlotsTestKit
