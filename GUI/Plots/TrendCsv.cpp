#include "TrendCsv.h"

#include "SaveFileCommit.h"

#include <QSaveFile>
#include <QTextStream>

namespace TrendCsv {

QString quoteField(const QString &field)
{
    if (!field.contains(u',') && !field.contains(u'"') && !field.contains(u'\n')
        && !field.contains(u'\r'))
        return field;
    QString quoted = field;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QList<QStringList> parse(const QString &text)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    bool any = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < n && text.at(i + 1) == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == u'"' && field.isEmpty()) {
            quoted = true;
            any = true;
        } else if (c == u',') {
            record << field;
            field.clear();
            any = true;
        } else if (c == u'\n' || c == u'\r') {
            if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
                ++i;
            record << field;
            records << record;
            record.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    if (any || !field.isEmpty() || !record.isEmpty()) {
        record << field;
        records << record;
    }
    return records;
}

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
