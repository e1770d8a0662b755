#include "ScopeCsv.h"

#include "ScopeStore.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace ScopeCsv {

QString quoted(const QString &field)
{
    if (!field.contains(u',') && !field.contains(u'"') && !field.contains(u'\n')
        && !field.contains(u'\r'))
        return field;
    QString text = field;
    text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

QStringList splitLine(const QString &line)
{
    QStringList fields;
    QString field;
    bool inQuotes = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (inQuotes) {
            if (c == u'"') {
                if (i + 1 < line.size() && line.at(i + 1) == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field += c;
            }
        } else if (c == u'"') {
            inQuotes = true;
        } else if (c == u',') {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    fields << field;
    return fields;
}

bool write(const QString &path, const ScopeStore &store, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out << "Sample";
    for (const uchar code : store.order) {
        const QString column = QStringLiteral("0x%1:%2")
                                   .arg(QString::number(code, 16).toUpper().rightJustified(2, u'0'),
                                        store.channels.value(code).name);
        out << ',' << quoted(column);
    }
    out << '\n';
    for (int j = 0; j < store.longest; ++j) {
        out << j;
        for (const uchar code : store.order) {
            out << ',';
            const QList<qint16> &samples = store.channels[code].samples;
            if (j < samples.size())
                out << samples.at(j);
        }
        out << '\n';
    }
    out.flush();
    if (out.status() != QTextStream::Ok || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

namespace {

// Code and name of one header column; the code defaults to the column's position.
void parseHeaderField(const QString &field, int column, uchar &code, QString &name)
{
    code = uchar(column - 1);
    name = field;
    const qsizetype colon = field.indexOf(u':');
    if (colon <= 0)
        return;
    QString hex = field.left(colon).trimmed();
    if (hex.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
        hex = hex.mid(2);
    bool ok = false;
    const uint value = hex.toUInt(&ok, 16);
    if (ok)
        code = uchar(value & 0xFF);
    name = field.mid(colon + 1);
}

} // namespace

bool read(const QString &path, ScopeStore &store, QList<uchar> &columnCodes, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(file.errorString());
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    if (in.atEnd())
        return fail(QObject::tr("The file is empty."));
    const QStringList header = splitLine(in.readLine());
    if (header.size() < 2)
        return fail(QObject::tr("The header names no channel."));
    columnCodes.clear();
    for (int i = 1; i < header.size(); ++i) {
        uchar code = 0;
        QString name;
        parseHeaderField(header.at(i), i, code, name);
        if (store.ensureChannel(code))
            store.channels[code].name = name;
        columnCodes << code;
    }
    // A column ends at its first empty field; a sample after that would land at a wrong index.
    QList<bool> ended(columnCodes.size(), false);
    int lineNumber = 1;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        ++lineNumber;
        if (line.trimmed().isEmpty())
            continue;
        const QStringList fields = splitLine(line);
        for (int j = 1; j <= columnCodes.size(); ++j) {
            const QString field = j < fields.size() ? fields.at(j).trimmed() : QString();
            if (field.isEmpty()) {
                ended[j - 1] = true;
                continue;
            }
            bool ok = false;
            const qlonglong value = field.toLongLong(&ok, 10);
            if (!ok)
                return fail(QObject::tr("Line %1, column %2: \"%3\" is not a number.")
                                .arg(lineNumber)
                                .arg(j + 1)
                                .arg(field));
            if (ended.at(j - 1))
                return fail(QObject::tr("Line %1, column %2: a sample follows an empty field.")
                                .arg(lineNumber)
                                .arg(j + 1));
            store.append(columnCodes.at(j - 1), qint16(quint16(value & 0xFFFF)));
        }
    }
    if (in.status() != QTextStream::Ok || file.error() != QFile::NoError)
        return fail(file.errorString());
    return true;
}

} // namespace ScopeCsv
