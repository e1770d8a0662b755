#include "ScopeCsv.h"

#include "ScopeStore.h"
#include "TrendCsv.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>

#include <limits>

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

constexpr qsizetype quotedPrefix = 40;

// A bad field as an error message quotes it: a short prefix, so that a huge field neither fills
// the memory nor keeps the window busy laying the message out.
QString quoted(const QString &field)
{
    if (field.size() <= quotedPrefix)
        return field;
    return field.left(quotedPrefix) + QStringLiteral("… (%1 characters)").arg(field.size());
}

// Code and name of one header column; the code defaults to the column's position. True when the
// code had to be cut to the channel code's 8 bits.
bool parseHeaderField(const QString &field, int column, uchar &code, QString &name)
{
    code = uchar(column - 1);
    name = field;
    bool cut = column - 1 > 0xFF;
    const qsizetype colon = field.indexOf(u':');
    if (colon <= 0)
        return cut;
    QString hex = field.left(colon).trimmed();
    if (hex.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
        hex = hex.mid(2);
    bool ok = false;
    const uint value = hex.toUInt(&ok, 16);
    if (ok) {
        code = uchar(value & 0xFF);
        cut = value > 0xFF;
    }
    name = field.mid(colon + 1);
    return cut;
}

bool isInteger(const QString &field)
{
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    return digits.match(field).hasMatch();
}

} // namespace

bool read(const QString &path, ScopeStore &store, QList<uchar> &columnCodes, QString *error,
          QStringList *notes)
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
    int foldedColumns = 0;
    for (int i = 1; i < header.size(); ++i) {
        uchar code = 0;
        QString name;
        if (parseHeaderField(header.at(i), i, code, name))
            ++foldedColumns;
        if (store.ensureChannel(code))
            store.channels[code].name = name;
        columnCodes << code;
    }
    qint64 cutValues = 0;
    QString firstCut;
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
            if (!ok && isInteger(field))
                return fail(QObject::tr("Line %1, column %2: \"%3\" is far beyond a sample's "
                                        "range.")
                                .arg(lineNumber)
                                .arg(j + 1)
                                .arg(quoted(field)));
            if (!ok)
                return fail(QObject::tr("Line %1, column %2: \"%3\" is not a number.")
                                .arg(lineNumber)
                                .arg(j + 1)
                                .arg(quoted(field)));
            if (ended.at(j - 1))
                return fail(QObject::tr("Line %1, column %2: a sample follows an empty field.")
                                .arg(lineNumber)
                                .arg(j + 1));
            if (value < std::numeric_limits<qint16>::min()
                || value > std::numeric_limits<qint16>::max()) {
                if (cutValues++ == 0)
                    firstCut = QObject::tr("line %1, column %2").arg(lineNumber).arg(j + 1);
            }
            // Samples are 16 bits wide, as the node sends them.
            store.append(columnCodes.at(j - 1), qint16(quint16(value & 0xFFFF)));
        }
    }
    if (notes && foldedColumns > 0)
        *notes << QObject::tr("Columns merged into other channels, a recording holds at most "
                              "256 channel codes: %1.")
                      .arg(foldedColumns);
    if (notes && cutValues > 0)
        *notes << QObject::tr("Values outside -32768 … 32767 cut to 16 bits: %1 (the first at "
                              "%2).")
                      .arg(cutValues)
                      .arg(firstCut);
    return true;
}

} // namespace ScopeCsv
