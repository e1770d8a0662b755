#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

#include <functional>

class QSaveFile;
class QTextStream;

// The field rules of the trend CSV file: "," separated; a field holding a comma, a quote or a line
// break is quoted with its quotes doubled, so names from a Reglist cannot shift the columns.
namespace TrendCsv {

QString quoteField(const QString &field);
// The records of a whole text; quoted fields may span lines. CR LF and LF both end a record.
// firstLines (when given) receives the line, from 1, on which each record begins; unclosedLine
// (when given) the line of a quote that is never closed, or 0.
QList<QStringList> parse(const QString &text, QList<qsizetype> *firstLines = nullptr,
                         qsizetype *unclosedLine = nullptr);
// The same records handed over one by one with the line each begins on, and not kept, for files
// too large to hold as fields; take returns false to stop. Returns the line of a quote that is
// never closed (0 when every quote closes); the record it opens is handed over only when
// takeUnclosed.
qsizetype forEachRecord(const QString &text,
                        const std::function<bool(const QStringList &, qsizetype)> &take,
                        bool takeUnclosed = false);
// The same parsing fed a piece of text at a time, for a file read block by block: a record is
// handed over once it has ended, whichever piece ends it.
class RecordReader
{
public:
    using Take = std::function<bool(const QStringList &, qsizetype)>;

    // maxRecordLength (when above 0): a record of more characters stops the reading, see
    // tooLong; its characters are never held beyond that.
    explicit RecordReader(qsizetype maxRecordLength = 0) : maxRecordLength(maxRecordLength) {}

    // Hands over the records that text ends, each with the line it begins on; last: no more text
    // follows, so the record still open is handed over too (with an unclosed quote only when
    // takeUnclosed). Returns false once take returned false or a record grew too long.
    bool feed(QStringView text, const Take &take, bool last, bool takeUnclosed = false);
    // After the last piece: the line of a quote that is never closed, or 0.
    qsizetype unclosedLine() const { return quoted ? quoteLine : 0; }
    // Whether the record beginning on recordLine grew past maxRecordLength.
    bool tooLong() const { return overlong; }
    qsizetype currentRecordLine() const { return recordLine; }

private:
    bool endRecord(const Take &take);

    qsizetype maxRecordLength = 0;
    QStringList record;
    QString field;
    QString carry; // a last character whose meaning depends on the next one
    bool quoted = false;
    bool any = false;
    bool overlong = false;
    qsizetype line = 1;
    qsizetype recordLine = 1;
    qsizetype quoteLine = 0;
    qsizetype recordLength = 0;
};

// A field as an error message quotes it: a long one only by its beginning, so a huge bad field
// cannot make the message itself huge.
QString excerpt(const QString &field);
// Whether a time in milliseconds since the epoch is a date the clock can show: finite and within
// 100 million days of 1970 (beyond that no calendar date is written).
bool fitsClock(double epochMs);
// The channel name and node id of a header field such as "ch3:Node 5 | Speed".
QString channelNameOf(const QString &headerField, quint8 *nodeId);
// Flushes the stream and commits the file; on failure the file's error goes to *error.
bool finish(QTextStream &out, QSaveFile &file, QString *error);

} // namespace TrendCsv
