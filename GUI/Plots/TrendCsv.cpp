/*
 * Writes and reads the text rules of the trend CSV format. The parser is one state machine,
 * RecordReader::feed, which keeps its state between calls so that a text can arrive in pieces.
 * forEachRecord feeds it a whole text as one last piece, and parse collects what forEachRecord
 * hands over. The remaining helpers shorten fields for messages, check time values, take channel
 * headers apart and commit the written file.
 */
#include "TrendCsv.h"

#include "SaveFileCommit.h"

#include <QSaveFile>
#include <QTextStream>

#include <cmath>

namespace TrendCsv {

// Example: the field a"b becomes "a""b", which feed turns back into a"b. Plain fields are returned
// unchanged.
QString quoteField(const QString &field)
{
    if (!field.contains(u',') && !field.contains(u'"') && !field.contains(u'\n')
        && !field.contains(u'\r'))
        return field;
    QString quoted = field;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QList<QStringList> parse(const QString &text, QList<qsizetype> *firstLines,
                         qsizetype *unclosedLine)
{
    QList<QStringList> records;
    // The callback never stops the reading, so a return of 0 here really means that every quote
    // closed.
    const qsizetype unclosed = forEachRecord(text, [&](const QStringList &record, qsizetype line) {
        records << record;
        if (firstLines)
            firstLines->append(line);
        return true;
    }, true);
    if (unclosedLine)
        *unclosedLine = unclosed;
    return records;
}

qsizetype forEachRecord(const QString &text,
                        const std::function<bool(const QStringList &, qsizetype)> &take,
                        bool takeUnclosed)
{
    RecordReader reader;
    // A reading stopped by take reports 0 even if a quote was open at that point.
    if (!reader.feed(text, take, true, takeUnclosed))
        return 0;
    return reader.unclosedLine();
}

// Closes the last field and hands the record over. feed moves recordLine on only afterwards, so
// take still gets the line the record began on, and currentRecordLine still names it when take
// stops the reading.
bool RecordReader::endRecord(const Take &take)
{
    record << field;
    const bool goOn = take(record, recordLine);
    record.clear();
    field.clear();
    recordLength = 0;
    return goOn;
}

// Everything that must survive a piece boundary lives in members: record and field hold what is
// collected so far, quoted the mode, carry a held-back character. A piece may therefore end
// anywhere, even inside a quoted field.
bool RecordReader::feed(QStringView piece, const Take &take, bool last, bool takeUnclosed)
{
    // Once a record was too long the reader stays stopped; later pieces are refused without being
    // looked at.
    if (overlong)
        return false;
    QString joined;
    QStringView text = piece;
    if (!carry.isEmpty()) {
        // joined owns the combined text and must outlive the view and the data pointer taken from
        // it, which is why it is declared outside this block.
        joined = carry;
        joined.append(piece);
        text = joined;
        carry.clear();
    }
    qsizetype n = text.size();
    // A CR may be the first half of a CR LF, a quote inside quotes the first of a doubled one.
    if (!last && n > 0 && (text[n - 1] == u'\r' || text[n - 1] == u'"')) {
        carry = text[n - 1];
        --n;
    }
    const QChar *const data = text.constData();
    // Fields are copied by the run, not by the character: a field of megabytes taken a
    // character at a time took seconds.
    const auto isLineEnd = [&](qsizetype k) {
        // CR LF counts once, on its LF; a CR followed by something else counts by itself. This
        // keeps line numbers right for line breaks inside quoted fields.
        return data[k] == u'\n' || (data[k] == u'\r' && (k + 1 >= n || data[k + 1] != u'\n'));
    };
    const auto grew = [&](qsizetype by) {
        recordLength += by;
        overlong = maxRecordLength > 0 && recordLength > maxRecordLength;
        return !overlong;
    };
    qsizetype i = 0;
    while (i < n) {
        if (quoted) {
            // Up to the next quote, line breaks included.
            qsizetype end = text.first(n).indexOf(u'"', i);
            if (end < 0)
                end = n;
            for (qsizetype k = i; k < end; ++k)
                line += isLineEnd(k) ? 1 : 0;
            field.append(data + i, end - i);
            if (!grew(end - i + 1))
                return false;
            // The piece ended inside the quotes; quoted stays true and the next piece continues
            // the same field.
            if (end == n)
                break;
            // Two quotes in a row stand for one quote character and the field stays quoted; a
            // single one closes it.
            if (end + 1 < n && data[end + 1] == u'"') {
                field += u'"';
                i = end + 2;
            } else {
                quoted = false;
                i = end + 1;
            }
            continue;
        }
        qsizetype end = i;
        while (end < n && data[end] != u',' && data[end] != u'\n' && data[end] != u'\r' &&
               data[end] != u'"')
            ++end;
        if (end > i) {
            field.append(data + i, end - i);
            any = true;
            if (!grew(end - i))
                return false;
            i = end;
            continue;
        }
        const QChar c = data[i];
        if (c == u'"') {
            // A quote opens a quoted field only while the field is empty. In 5" pipe it is an
            // ordinary character and is kept.
            if (field.isEmpty()) {
                quoted = true;
                quoteLine = line;
            } else {
                field += c;
            }
            any = true;
        } else if (c == u',') {
            // Setting any below matters for a text that ends in a comma: the empty last field
            // still counts.
            record << field;
            field.clear();
            any = true;
        } else {
            ++line;
            if (c == u'\r' && i + 1 < n && data[i + 1] == u'\n')
                ++i;
            if (!endRecord(take))
                return false;
            // any is cleared so that a final line break does not produce an extra record at the
            // end of the text. An empty line between records still yields a record with one empty
            // field.
            recordLine = line;
            any = false;
            ++i;
            continue;
        }
        if (!grew(1))
            return false;
        ++i;
    }
    if (!last)
        return true;
    // The unfinished record is left out; unclosedLine tells the caller where its quote began.
    if (quoted && !takeUnclosed)
        return true;
    if (any || !field.isEmpty() || !record.isEmpty())
        return endRecord(take);
    return true;
}

// A field of 41 characters is shown as its first 40 followed by the full count, 41.
QString excerpt(const QString &field)
{
    constexpr qsizetype shown = 40;
    if (field.size() <= shown)
        return field;
    return field.left(shown) + QStringLiteral("… (%1 characters)").arg(field.size());
}

bool fitsClock(double epochMs)
{
    // 100,000,000 days of 86,400,000 ms each make 8.64e15 ms.
    constexpr double limitMs = 8.64e15;
    return std::isfinite(epochMs) && std::abs(epochMs) <= limitMs;
}

// "ch3:Node 5 | Speed" loses "ch3:", gives node id 5 and returns "Node 5 | Speed", with the node
// prefix kept. A missing prefix, a number that does not parse or one above 255 gives node id 0;
// the text is returned all the same.
QString channelNameOf(const QString &headerField, quint8 *nodeId)
{
    QString text = headerField.trimmed();
    const qsizetype colon = text.indexOf(u':');
    if (colon >= 0)
        text = text.mid(colon + 1);
    quint8 id = 0;
    if (text.startsWith(QStringLiteral("Node "))) {
        const qsizetype sep = text.indexOf(QStringLiteral(" | "), 5);
        if (sep >= 0) {
            bool ok = false;
            const uint value = text.mid(5, sep - 5).toUInt(&ok, 10);
            if (ok && value <= 0xFF)
                id = quint8(value);
        }
    }
    if (nodeId)
        *nodeId = id;
    return text;
}

bool finish(QTextStream &out, QSaveFile &file, QString *error)
{
    return commitSaveFile(out, file, error);
}

} // namespace TrendCsv
