#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

class QSaveFile;
class QTextStream;

// The field rules of the trend CSV file: "," separated; a field holding a comma, a quote or a line
// break is quoted with its quotes doubled, so names from a Reglist cannot shift the columns.
namespace TrendCsv {

QString quoteField(const QString &field);
// The records of a whole text; quoted fields may span lines. CR LF and LF both end a record.
QList<QStringList> parse(const QString &text);
// The same records handed over one by one and not kept, for files too large to hold as fields.
void forEachRecord(const QString &text, const std::function<void(const QStringList &)> &record);
// The channel name and node id of a header field such as "ch3:Node 5 | Speed".
QString channelNameOf(const QString &headerField, quint8 *nodeId);
// Flushes the stream and commits the file; on failure the file's error goes to *error.
bool finish(QTextStream &out, QSaveFile &file, QString *error);

} // namespace TrendCsv
