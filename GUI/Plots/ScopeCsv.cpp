#include "ScopeCsv.h"

#include "ScopeStore.h"
#include "TrendCsv.h"

#include "CappedFileReader.h"

#include <QFile>
#include <QByteArrayView>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <atomic>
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
        if (j % 4096 == 0) {
            out.flush();
            if (file.pos() > maxFileBytes) {
                file.cancelWriting();
                file.commit(); // removes the temporary file
                if (error)
                    *error = QObject::tr("The recording takes more than %1 bytes as a CSV file, "
                                         "more than a file that can be loaded again; nothing was "
                                         "written.")
                                 .arg(maxFileBytes);
                return false;
            }
        }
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

constexpr qint64 readBlock = 1 << 20;
constexpr qsizetype quotedPrefix = 40;
// No sample value is written longer than this; a longer field is judged by its first bytes.
constexpr qsizetype longestNumber = 64;

// A bad field as an error message quotes it: a short prefix, so that a huge field neither fills
// the memory nor keeps the window busy laying the message out.
QString quoted(QByteArrayView field)
{
    if (field.size() <= quotedPrefix)
        return QString::fromUtf8(field);
    return QString::fromUtf8(field.first(quotedPrefix))
           + QStringLiteral("… (%1 bytes)").arg(field.size());
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

QByteArrayView trimmed(QByteArrayView field)
{
    while (!field.isEmpty() && isSpace(field.front()))
        field = field.sliced(1);
    while (!field.isEmpty() && isSpace(field.back()))
        field.chop(1);
    return field;
}

bool isInteger(QByteArrayView field)
{
    if (field.startsWith('+') || field.startsWith('-'))
        field = field.sliced(1);
    if (field.isEmpty())
        return false;
    for (const char c : field) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Where the record starting at from ends: its first line break outside a quoted field.
qsizetype recordEnd(const QByteArray &bytes, qsizetype from)
{
    bool quotedField = false;
    bool fieldEmpty = true;
    for (qsizetype i = from; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (quotedField) {
            if (c == '"') {
                if (i + 1 < bytes.size() && bytes.at(i + 1) == '"')
                    ++i;
                else
                    quotedField = false;
            }
            continue;
        }
        if (c == '"' && fieldEmpty)
            quotedField = true;
        else if (c == ',')
            fieldEmpty = true;
        else if (c == '\n' || c == '\r')
            return i;
        else
            fieldEmpty = false;
    }
    return bytes.size();
}

// The fields of one sample line. Sample values are never quoted by the writer; a line that holds
// a quote anyway goes through the full field rules.
QList<QByteArray> quotedLineFields(QByteArrayView line)
{
    QList<QByteArray> out;
    const QList<QStringList> records = TrendCsv::parse(QString::fromUtf8(line));
    for (const QString &field : records.value(0))
        out << field.toUtf8();
    return out;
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


} // namespace

bool read(const QString &path, ScopeStore &store, QList<uchar> &columnCodes, QString *error,
          QStringList *notes, const std::atomic_bool *cancel, std::atomic_int *percent)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // Binary: CR LF, LF and a lone CR are all taken as line ends below.
    CappedFileReader file(path, cancel);
    if (!file.open())
        return fail(file.errorString());
    const double size = double(qMax<qint64>(1, file.reportedSize()));
    auto tooLong = [&](qint64 line) {
        return fail(QObject::tr("Line %1 is longer than %2 bytes.").arg(line).arg(maxLineLength));
    };

    // Read by the block: only the line at hand and the block it lies in are held.
    QByteArray bytes;
    qsizetype pos = 0;
    bool atEnd = false;
    bool readFailed = false;
    bool tooLarge = false;
    bool cancelled = false;
    qint64 readBytes = 0;
    // Why reading stopped before the end of the file.
    auto readProblem = [&] {
        return fail(cancelled  ? QString()
                    : tooLarge ? QObject::tr("The file is larger than %1 bytes.").arg(maxFileBytes)
                               : file.errorString());
    };
    // Drops what was read before pos, appends the next block; returns by how much the positions
    // moved down.
    auto refill = [&]() -> qsizetype {
        const qsizetype shift = pos;
        if (shift > 0)
            bytes.remove(0, shift);
        pos = 0;
        // Looked at by the block too: a line may be megabytes long.
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            atEnd = readFailed = cancelled = true;
            return shift;
        }
        const QByteArray more = file.read(readBlock);
        readBytes += more.size();
        if (file.cancelled()) {
            atEnd = readFailed = cancelled = true;
            return shift;
        }
        if (more.isEmpty() || readBytes > maxFileBytes) {
            atEnd = true;
            tooLarge = readBytes > maxFileBytes;
            // A file cut or replaced while it was read is refused, never shown as the file.
            readFailed = !file.errorString().isEmpty() || tooLarge;
        }
        bytes += more;
        return shift;
    };

    // The header may quote names; the sample lines are read as bytes, field by field, so that a
    // huge field costs no copies.
    refill();
    qsizetype end = recordEnd(bytes, 0);
    while (end == bytes.size() && !atEnd) {
        if (bytes.size() > maxLineLength)
            return tooLong(1);
        refill();
        end = recordEnd(bytes, 0);
    }
    if (readFailed)
        return readProblem();
    if (bytes.isEmpty())
        return fail(QObject::tr("The file is empty."));
    if (end > maxLineLength)
        return tooLong(1);
    const QStringList header = TrendCsv::parse(QString::fromUtf8(bytes.first(end))).value(0);
    pos = end;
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
    qsizetype lineNumber = 1;
    QList<QByteArrayView> fields;
    QList<QByteArray> quotedFields;
    qint64 samples = 0;
    for (;;) {
        // pos is at the line end that closed the previous line.
        while (bytes.size() - pos < 2 && !atEnd)
            refill();
        if (pos >= bytes.size())
            break;
        pos += bytes.at(pos) == '\r' && pos + 1 < bytes.size() && bytes.at(pos + 1) == '\n' ? 2 : 1;
        qsizetype lineEnd = pos;
        for (;;) {
            const char *data = bytes.constData();
            while (lineEnd < bytes.size() && data[lineEnd] != '\n' && data[lineEnd] != '\r')
                ++lineEnd;
            if (lineEnd < bytes.size() || atEnd)
                break;
            if (lineEnd - pos > maxLineLength)
                return tooLong(lineNumber + 1);
            lineEnd -= refill();
        }
        if (readFailed)
            return readProblem();
        if (pos >= bytes.size())
            break;
        if (lineEnd - pos > maxLineLength)
            return tooLong(lineNumber + 1);
        const QByteArrayView line(bytes.constData() + pos, lineEnd - pos);
        pos = lineEnd;
        ++lineNumber;
        if (lineNumber % 4096 == 0) {
            if (cancel && cancel->load(std::memory_order_relaxed))
                return fail(QString());
            if (percent)
                percent->store(
                    int(std::min(99.0, 100.0 * double(readBytes - bytes.size() + pos) / size)),
                    std::memory_order_relaxed);
        }
        fields.clear();
        if (line.contains('"')) {
            quotedFields = quotedLineFields(line);
            for (const QByteArray &field : std::as_const(quotedFields))
                fields << QByteArrayView(field);
        } else {
            qsizetype from = 0;
            for (qsizetype comma = line.indexOf(','); comma >= 0; comma = line.indexOf(',', from)) {
                fields << line.sliced(from, comma - from);
                from = comma + 1;
            }
            fields << line.sliced(from);
        }
        if (std::all_of(fields.cbegin(), fields.cend(),
                        [](QByteArrayView f) { return trimmed(f).isEmpty(); }))
            continue;
        for (int j = 1; j <= columnCodes.size(); ++j) {
            const QByteArrayView field = j < fields.size() ? trimmed(fields.at(j)) : QByteArrayView();
            if (field.isEmpty()) {
                ended[j - 1] = true;
                continue;
            }
            bool ok = false;
            const qlonglong value = field.size() <= longestNumber ? field.toLongLong(&ok, 10) : 0;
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
            // The store counts its samples in an int.
            if (++samples > maxSamples)
                return fail(QObject::tr("Line %1: the file holds more than %2 samples.")
                                .arg(lineNumber)
                                .arg(maxSamples));
            // Samples are 16 bits wide, as the node sends them.
            store.append(columnCodes.at(j - 1), qint16(quint16(value & 0xFFFF)));
        }
    }
    if (readFailed)
        return readProblem();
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
