#include "ReglistText.h"

#include "RegisterRules.h"
#include "RegisterTreeBuilder.h"
#include "ReglistMessage.h"
#include "VarTreeModel.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace {

const QString StartMarker = QStringLiteral("--- CONFIGURATION TREE ---");
const QString EndMarker = QStringLiteral("--- END OF CONFIGURATION TREE ---");
const QString Crlf = QStringLiteral("\r\n");
constexpr int FieldCount = 10;
constexpr qint32 TextRegisterOrder = 66000;

// Next line of a LF or CR LF text; false at the end.
bool nextLine(QStringView text, qsizetype &pos, QString &line)
{
    if (pos >= text.size())
        return false;
    qsizetype end = text.indexOf(u'\n', pos);
    const qsizetype next = end < 0 ? text.size() : end + 1;
    if (end < 0)
        end = text.size();
    qsizetype stop = end;
    if (stop > pos && text.at(stop - 1) == u'\r')
        --stop;
    line = text.mid(pos, stop - pos).toString();
    pos = next;
    return true;
}

bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r';
}

bool isBlankInLine(QChar c)
{
    return c.isSpace() && !isLineBreak(c);
}

} // namespace

QList<QStringList> parseTextRecords(QStringView text)
{
    QList<QStringList> records;
    qsizetype pos = 0;
    const qsizetype size = text.size();
    while (pos < size) {
        // Leading TABs are separators: an empty NAME keeps its column.
        while (pos < size && isBlankInLine(text.at(pos)) && text.at(pos) != u'\t')
            ++pos;
        if (pos >= size)
            break;
        if (isLineBreak(text.at(pos))) {
            ++pos;
            continue;
        }
        QStringList fields;
        bool endOfRecord = false;
        while (!endOfRecord) {
            while (pos < size && text.at(pos) == u' ')
                ++pos;
            QString field;
            if (pos < size && text.at(pos) == u'"') {
                ++pos;
                while (pos < size) {
                    const QChar c = text.at(pos);
                    if (c == u'"') {
                        if (pos + 1 < size && text.at(pos + 1) == u'"') {
                            field.append(u'"');
                            pos += 2;
                            continue;
                        }
                        ++pos;
                        break;
                    }
                    field.append(c);
                    ++pos;
                }
                const qsizetype restStart = pos;
                while (pos < size && text.at(pos) != u'\t' && !isLineBreak(text.at(pos)))
                    ++pos;
                field.append(text.mid(restStart, pos - restStart).trimmed());
            } else {
                const qsizetype start = pos;
                while (pos < size && text.at(pos) != u'\t' && !isLineBreak(text.at(pos)))
                    ++pos;
                field = text.mid(start, pos - start).trimmed().toString();
            }
            fields.append(field);
            if (pos < size && text.at(pos) == u'\t') {
                ++pos;
            } else {
                endOfRecord = true;
                if (pos < size && text.at(pos) == u'\r')
                    ++pos;
                if (pos < size && text.at(pos) == u'\n')
                    ++pos;
            }
        }
        // Trailing TABs carry no fields; a line of separators only is an empty line.
        while (fields.size() > 1 && fields.last().isEmpty())
            fields.removeLast();
        if (fields.size() == 1 && fields.first().isEmpty())
            continue;
        records.append(fields);
    }
    return records;
}

QVariant typedZero(const QString &format)
{
    switch (formatKind(format)) {
    case FormatKind::Int:
        return QVariant(int(0));
    case FormatKind::Uint:
    case FormatKind::Hex:
        return QVariant::fromValue<uint>(0);
    default:
        return QVariant(QStringLiteral("0"));
    }
}

QList<MaskOption> parseMaskOptText(const QString &text)
{
    QList<MaskOption> options;
    qsizetype b = 0;
    qsizetype a = text.indexOf(u'-');
    while (a >= 0) {
        const qsizetype p = text.indexOf(u'[', a);
        if (p < 0)
            break;
        const qsizetype q = text.indexOf(u']', p);
        if (q < 0)
            break;
        MaskOption option;
        option.NAME = text.mid(b, a - b).trimmed();
        option.BITMASK = text.mid(a + 1, p - a - 1).trimmed();
        const QStringList parts = text.mid(p + 1, q - p - 1).split(u',', Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            const QStringList pieces = part.split(u':', Qt::KeepEmptyParts);
            if (pieces.size() != 2)
                continue;
            bool ok = false;
            const qint32 value = pieces[0].trimmed().toInt(&ok, 10);
            if (!ok)
                continue;
            option.ENUM.insert(value, EnumEntry{pieces[1].trimmed(), QString()});
        }
        options.append(option);
        b = q + 1;
        a = text.indexOf(u'-', b);
    }
    return options;
}

QString maskOptText(const QList<MaskOption> &options)
{
    QStringList items;
    for (const MaskOption &option : options) {
        QStringList values;
        for (auto it = option.ENUM.cbegin(); it != option.ENUM.cend(); ++it)
            values.append(QString::number(it.key()) + u':' + it->TXT);
        items.append(option.NAME + u'-' + option.BITMASK + u'[' + values.join(u',') + u']');
    }
    return items.join(u' ');
}

QString quoteTextField(const QString &text)
{
    if (!text.contains(u'\t') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QLatin1String("\"\""));
    return u'"' + quoted + u'"';
}

bool readReglistTxt(VarTreeModel *model, const QString &filePath)
{
    if (!model)
        return false;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        showReglistError(QStringLiteral("Error"), QStringLiteral("Unable to open TXT file."));
        return false;
    }
    QTextStream stream(&file);
    stream.setEncoding(QStringConverter::Utf8);
    stream.setAutoDetectUnicode(true);
    const QString text = stream.readAll();
    file.close();

    qsizetype pos = 0;
    QString line;
    if (!nextLine(text, pos, line) || !line.contains(StartMarker)) {
        showReglistError(QStringLiteral("Error"), QStringLiteral("Unable to Register file."));
        return false;
    }

    // Built apart and taken over only when the whole file has read.
    VarTreeModel staging;
    staging.setKind(model->kind());
    QStringList path;
    int orderCounter = 1000;
    bool endSeen = false;
    while (nextLine(text, pos, line)) {
        if (line.contains(EndMarker)) {
            endSeen = true;
            break;
        }
        if (!addHierarchyLine(&staging, path, orderCounter, line)) {
            showReglistError(QStringLiteral("Error"), QStringLiteral("Unable to Register file."));
            return false;
        }
    }
    if (!endSeen) {
        showReglistError(QStringLiteral("Error"), QStringLiteral("Unable to Register file."));
        return false;
    }

    const QList<QStringList> records = parseTextRecords(QStringView(text).mid(pos));
    for (qsizetype r = 0; r < records.size(); ++r) {
        QStringList fields = records[r];
        // The column header after the end marker is not a register.
        if (r == 0 && fields.first() == QLatin1String("NAME"))
            continue;
        if (fields.size() > FieldCount)
            fields.resize(FieldCount);
        while (fields.size() < FieldCount)
            fields.append(QString());
        VarEntry entry;
        entry.NAME = fields[0];
        entry.ADDRESS = fields[1];
        entry.MASK = fields[2];
        entry.MASK_OPT = fields[3];
        entry.PROPERTY = fields[4];
        entry.GROUP = fields[5];
        entry.FORMAT = fields[6];
        entry.PLOT = fields[7];
        entry.UNIT = fields[8];
        entry.DEBUG = fields[9];
        entry.value = typedZero(entry.FORMAT);
        entry.order = TextRegisterOrder;
        entry.maskOptions = parseMaskOptText(entry.MASK_OPT);
        if (!buildTreeFromVariables(&staging, entry))
            return false;
    }
    staging.root()->sortChildren();
    model->adoptContents(staging);
    return true;
}

bool writeReglistTxt(const VarTreeModel *model, const QString &filePath)
{
    if (!model)
        return false;
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out.setGenerateByteOrderMark(false);

    out << StartMarker << Crlf;
    for (const QString &line : hierarchyLines(model->root()))
        out << line << Crlf;
    out << EndMarker << Crlf << Crlf;

    const QStringList header{QStringLiteral("NAME"),     QStringLiteral("ADDRESS"),
                             QStringLiteral("MASK"),     QStringLiteral("MASK OPT"),
                             QStringLiteral("PROPERTY"), QStringLiteral("GROUP"),
                             QStringLiteral("FORMAT"),   QStringLiteral("PLOT"),
                             QStringLiteral("UNIT"),     QStringLiteral("DEBUG")};
    QStringList quoted;
    for (const QString &name : header)
        quoted.append(quoteTextField(name));
    out << quoted.join(u'\t') << Crlf;

    for (const auto &[address, rec] : model->records()) {
        const QStringList fields{
            rec.NAME,     rec.ADDRESS, rec.MASK,   maskOptText(rec.maskOptions),
            rec.PROPERTY, rec.GROUP,   rec.FORMAT, rec.PLOT,
            rec.UNIT,     rec.DEBUG};
        quoted.clear();
        for (const QString &field : fields)
            quoted.append(quoteTextField(field));
        out << quoted.join(u'\t') << Crlf;
    }
    out.flush();
    if (out.status() != QTextStream::Ok)
        return false;
    return file.commit();
}
