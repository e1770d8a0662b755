#include "ScopeCsv.h"

#include "ScopeStore.h"
#include "TrendCsv.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace ScopeCsv {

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
        out << ',' << TrendCsv::quoteField(column);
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
    return TrendCsv::finish(out, file, error);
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
    const QString text = QString::fromUtf8(file.readAll());
    if (file.error() != QFile::NoError)
        return fail(file.errorString());
    const QList<QStringList> records = TrendCsv::parse(text);
    if (records.isEmpty())
        return fail(QObject::tr("The file is empty."));
    const QStringList &header = records.first();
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
    for (qsizetype r = 1; r < records.size(); ++r) {
        const QStringList &fields = records.at(r);
        if (fields.join(QString()).trimmed().isEmpty())
            continue;
        const qsizetype lineNumber = r + 1;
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
    return true;
}

} // namespace ScopeCsv
