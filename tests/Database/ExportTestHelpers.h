/*
 * Prepares models for export tests, reads back the files the exports write and runs outside
 * programs on them. A model is filled either by loadReglist from a fixture or record by record
 * with addRecord and option. Results are then compared through readBytes, readText and onlyCrlf,
 * or handed to run, which gathers exit code and output in a ProcessResult.
 */
#pragma once

#include "RegisterRules.h"
#include "ReglistMessage.h"
#include "ReglistText.h"
#include "TestEnvironment.h"
#include "VarTreeModel.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

// Shared helpers of the register export tests.
namespace ExportTest {

inline QString fixture(const QString &name)
{
    return TestEnvironment::sourceFile(QStringLiteral("Database/fixtures/") + name);
}

// Reads a text Reglist; a reader message fails the test instead of opening a box.
inline bool loadReglist(VarTreeModel &model, const QString &name)
{
    QStringList messages;
    // The handler holds a reference to the local list, so the previous one must be back before
    // this function returns.
    const ReglistMessageHandler previous =
        setReglistMessageHandler([&](const QString &title, const QString &text) {
            messages << title + QStringLiteral(": ") + text;
        });
    const bool ok = readReglistTxt(&model, fixture(name));
    setReglistMessageHandler(previous);
    if (!messages.isEmpty())
        qWarning() << "reader messages:" << messages;
    // A load that succeeds but raised a message still counts as failed.
    return ok && messages.isEmpty();
}

// A register record made directly, without the tree, for the exports that only walk records.
inline RegisterRecord &addRecord(VarTreeModel &model, const QString &name, const QString &address,
                                 const QString &property = QStringLiteral("SIZE16"),
                                 const QString &format = QStringLiteral("UINT"),
                                 const QString &mask = QStringLiteral("FFFF"),
                                 const QList<MaskOption> &options = {})
{
    VarEntry entry;
    entry.setText(RegisterTexts::Name, name);
    entry.setText(RegisterTexts::Address, address);
    entry.setText(RegisterTexts::Property, property);
    entry.setText(RegisterTexts::Format, format);
    entry.setText(RegisterTexts::Mask, mask);
    // The options are set as a list, while the Group and MaskOpt texts stay unset.
    entry.setMaskOptions(options);
    return model.recordFor(addressFromText(address), entry);
}

inline MaskOption option(const QString &name, const QString &bitmask,
                         const QList<QPair<qint32, QString>> &values = {})
{
    MaskOption result;
    result.NAME = name;
    result.BITMASK = bitmask;
    // Values are the keys of ENUM; the second EnumEntry field is left empty.
    for (const auto &[value, text] : values)
        result.ENUM.insert(value, EnumEntry{text, QString()});
    return result;
}

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads the same as an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// An export's text with its CR LF line ends read as line feeds.
inline QString readText(const QString &path)
{
    return QString::fromUtf8(readBytes(path)).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Every line of an export ends with CR LF.
inline bool onlyCrlf(const QString &path)
{
    const QByteArray data = readBytes(path);
    // Both counts must equal the number of pairs: "a\r\nb\n" has two line feeds but one pair, so
    // it fails. A file without line ends gives zero throughout and passes.
    return data.count('\n') == data.count("\r\n") && data.count('\r') == data.count("\r\n");
}

inline bool writeText(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // A short write, or the -1 of a failed one, differs from the size and returns false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// Debian's interpreter carries the Debian Python modules (python3-markdown).
inline QString python()
{
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}

struct ProcessResult
{
    // Stays -1 when the program does not start or finish, so it cannot pass for a clean exit of 0.
    int exitCode = -1;
    QString out;
    QString err;
};

inline ProcessResult run(const QString &program, const QStringList &arguments,
                         const QString &workingDir = QString())
{
    QProcess process;
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.start(program, arguments);
    ProcessResult result;
    // False after 120 s, and also when the program could not be started; errorString tells which.
    if (!process.waitForFinished(120000)) {
        result.err = process.errorString();
        return result;
    }
    // After a crash the exitCode of QProcess is not meaningful, so -1 stands in for it.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace ExportTest
