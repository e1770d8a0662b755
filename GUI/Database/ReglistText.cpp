#include "ReglistText.h"

#include "CappedFileReader.h"
#include "RegisterRules.h"
#include "RegisterTreeBuilder.h"
#include "SaveFileCommit.h"
#include "ReglistMessage.h"
#include "VarTreeModel.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTextStream>

#include <algorithm>
#include <array>

namespace {

const QString StartMarker = QStringLiteral("--- CONFIGURATION TREE ---");
const QString &EndMarker = ConfigurationTreeEnd;
const QString Crlf = QStringLiteral("\r\n");
constexpr qint32 TextRegisterOrder = 66000;

// The file decoded a piece at a time: only the text not yet parsed is held, never the whole
// file beside the tree built from it. The bytes and the length of the line are counted as read,
// so a source that never ends (a pipe, a device) is refused at the limits like a large file.
class TextWindow
{
public:
    enum class Stop { None, Ended, Cancelled, TooLarge, Failed };

    explicit TextWindow(CappedFileReader &file)
        : file(file)
    {}

    QStringView rest() const { return QStringView(buffer).mid(start); }
    void skip(qsizetype count) { start += count; }
    // Drops the text already parsed and adds the next piece, at least as long as the rest, so
    // that a very long record is read again only a few times; false at the end of the file, and
    // once it has stopped for another reason (see stop).
    bool more()
    {
        if (stopped != Stop::None)
            return false;
        if (rest().size() > maxReglistTextLineChars) {
            stopped = Stop::TooLarge;
            return false;
        }
        // A pipe gives a little at a time: the piece is gathered whole, or a long line would be
        // decoded and parsed again for every little.
        const qint64 bytes = std::min(std::max<qint64>(pieceBytes, rest().size()),
                                      maxReglistTextBytes + 1 - file.bytesRead());
        QByteArray piece = file.read(bytes);
        while (!piece.isEmpty() && piece.size() < bytes && !file.atEnd())
            piece += file.read(bytes - piece.size());
        if (file.cancelled()) {
            stopped = Stop::Cancelled;
            return false;
        }
        if (piece.isEmpty()) {
            stopped = file.errorString().isEmpty() ? Stop::Ended : Stop::Failed;
            return false;
        }
        if (file.bytesRead() > maxReglistTextBytes) {
            stopped = Stop::TooLarge;
            return false;
        }
        if (!decoder.isValid()) {
            // A byte-order mark names the encoding, as it does for the writer's other readers.
            decoder = QStringDecoder(
                QStringConverter::encodingForData(piece).value_or(QStringConverter::Utf8));
        }
        // A fresh buffer of the size needed, the piece decoded straight into it: one trimmed at
        // its front and grown at its end would keep doubling its room.
        const QStringView kept = rest();
        QString next(kept.size() + decoder.requiredSpace(piece.size()), Qt::Uninitialized);
        std::copy(kept.begin(), kept.end(), next.begin());
        QChar *end = decoder.appendToBuffer(next.data() + kept.size(), piece);
        next.truncate(end - next.constData());
        buffer = std::move(next);
        start = 0;
        return true;
    }
    // Why more gave nothing: None while it still gives.
    Stop stop() const { return stopped; }
    // Too large: a line past its limit rather than the file past its own.
    bool lineTooLong() const
    {
        return stopped == Stop::TooLarge && file.bytesRead() <= maxReglistTextBytes;
    }
    int percent() const
    {
        const qint64 size = file.reportedSize();
        return size > 0 ? int(std::min<qint64>(100, file.bytesRead() * 100 / size)) : 0;
    }

private:
    static constexpr qint64 pieceBytes = 64 * 1024;
    CappedFileReader &file;
    QStringDecoder decoder;
    QString buffer;
    qsizetype start = 0;
    Stop stopped = Stop::None;
};

// Next line of a LF or CR LF text; false at the end, or when the window stopped.
bool nextLine(TextWindow &window, QString &line)
{
    qsizetype end = window.rest().indexOf(u'\n');
    while (end < 0 && window.more())
        end = window.rest().indexOf(u'\n');
    if (end < 0 && window.stop() != TextWindow::Stop::Ended)
        return false;
    const QStringView text = window.rest();
    if (text.isEmpty())
        return false;
    const qsizetype next = end < 0 ? text.size() : end + 1;
    if (end < 0)
        end = text.size();
    qsizetype stop = end;
    if (stop > 0 && text.at(stop - 1) == u'\r')
        --stop;
    line = text.left(stop).toString();
    window.skip(next);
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

namespace {

// Moves pos past one field, honouring the writer's quoting; with field set, keeps its text.
// False when the text ends inside a quoted field.
bool readTextField(QStringView text, qsizetype &pos, QString *field)
{
    const qsizetype size = text.size();
    while (pos < size && text.at(pos) == u' ')
        ++pos;
    if (pos < size && text.at(pos) == u'"') {
        ++pos;
        bool closed = false;
        while (pos < size) {
            const QChar c = text.at(pos);
            if (c == u'"') {
                if (pos + 1 < size && text.at(pos + 1) == u'"') {
                    if (field)
                        field->append(u'"');
                    pos += 2;
                    continue;
                }
                ++pos;
                closed = true;
                break;
            }
            const qsizetype runStart = pos;
            while (pos < size && text.at(pos) != u'"')
                ++pos;
            if (field)
                field->append(text.mid(runStart, pos - runStart));
        }
        const qsizetype restStart = pos;
        while (pos < size && text.at(pos) != u'\t' && !isLineBreak(text.at(pos)))
            ++pos;
        if (field)
            field->append(text.mid(restStart, pos - restStart).trimmed());
        return closed;
    }
    const qsizetype start = pos;
    while (pos < size && text.at(pos) != u'\t' && !isLineBreak(text.at(pos)))
        ++pos;
    if (field)
        *field = text.mid(start, pos - start).trimmed().toString();
    return true;
}

} // namespace

TextRecordReader::TextRecordReader(QStringView text, int firstLine)
    : text(text)
    , line(firstLine)
{}

bool TextRecordReader::next(TextRecord &record)
{
    const qsizetype size = text.size();
    const auto linesIn = [this](qsizetype from, qsizetype to) {
        return int(text.mid(from, to - from).count(u'\n'));
    };
    while (pos < size) {
        // Leading TABs are separators: an empty NAME keeps its column.
        while (pos < size && isBlankInLine(text.at(pos)) && text.at(pos) != u'\t')
            ++pos;
        if (pos >= size)
            break;
        if (isLineBreak(text.at(pos))) {
            if (text.at(pos) == u'\n')
                ++line;
            ++pos;
            continue;
        }
        record = TextRecord();
        record.line = line;
        const qsizetype recordStart = pos;
        int fieldCount = 0;
        bool extraText = false;
        bool endOfRecord = false;
        while (!endOfRecord) {
            // Only the fields a register uses are kept: a hostile line costs its length alone.
            QString field;
            const bool keep = fieldCount < TextFieldCount;
            const qsizetype fieldStart = pos;
            if (!readTextField(text, pos, keep ? &field : nullptr))
                record.cut = true;
            if (keep)
                record.fields.append(field);
            else if (!text.mid(fieldStart, pos - fieldStart).trimmed().isEmpty())
                extraText = true;
            ++fieldCount;
            if (pos < size && text.at(pos) == u'\t') {
                ++pos;
            } else {
                endOfRecord = true;
                const bool lineBreak = pos < size;
                if (pos < size && text.at(pos) == u'\r')
                    ++pos;
                if (pos < size && text.at(pos) == u'\n')
                    ++pos;
                // A last line without its line break that misses fields was cut short.
                if (!lineBreak && fieldCount < TextFieldCount)
                    record.cut = true;
            }
        }
        line += linesIn(recordStart, pos);
        record.fieldCount = fieldCount;
        QStringList &fields = record.fields;
        // Trailing TABs carry no fields; a line of separators only is an empty line.
        while (fields.size() > 1 && fields.last().isEmpty())
            fields.removeLast();
        if (!record.cut && !extraText && fields.size() == 1 && fields.first().isEmpty())
            continue;
        return true;
    }
    return false;
}

QList<TextRecord> parseTextRecords(QStringView text, int firstLine)
{
    QList<TextRecord> records;
    TextRecordReader reader(text, firstLine);
    TextRecord record;
    while (reader.next(record))
        records.append(record);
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

QList<MaskOption> parseMaskOptText(const QString &maskOpt)
{
    // Cut as views: only the names, masks and texts kept become strings.
    const QStringView text(maskOpt);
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
        option.NAME = text.mid(b, a - b).trimmed().toString();
        option.BITMASK = text.mid(a + 1, p - a - 1).trimmed().toString();
        forEachListPart(text.mid(p + 1, q - p - 1), [&option](QStringView part) {
            // Exactly two pieces around one ":", empty ones included.
            const qsizetype colon = part.indexOf(u':');
            if (colon < 0 || part.indexOf(u':', colon + 1) >= 0)
                return;
            bool ok = false;
            const qint32 value = part.left(colon).trimmed().toInt(&ok, 10);
            if (!ok)
                return;
            option.ENUM.insert(value,
                               EnumEntry{part.mid(colon + 1).trimmed().toString(), QString()});
        });
        options.append(option);
        b = q + 1;
        a = text.indexOf(u'-', b);
    }
    return options;
}

QString maskOptText(const QList<MaskOption> &options)
{
    return joinMaskOptions(options, u" ");
}

QString quoteTextField(const QString &text)
{
    // The reader trims unquoted fields, so blanks at either end need the quotes too.
    const bool blankAtEnd = !text.isEmpty() && (text.front().isSpace() || text.back().isSpace());
    if (!blankAtEnd && !text.contains(u'\t') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QLatin1String("\"\""));
    return u'"' + quoted + u'"';
}

bool readReglistTxt(VarTreeModel *model, const QString &filePath)
{
    return readReglistThrough(parseReglistTxt, model, filePath);
}

bool parseReglistTxt(VarTreeModel *staging, const QString &filePath, ReglistRefusal *refusal,
                     const std::atomic_bool *cancel, std::atomic_int *percent)
{
    ReglistRefusal ignored;
    if (!refusal)
        refusal = &ignored;
    if (!staging)
        return false;
    CappedFileReader file(filePath, cancel);
    if (!file.open()) {
        *refusal = reglistRefusal(QStringLiteral("Error"), QStringLiteral("Unable to open TXT file."),
                                  filePath, file.errorString());
        return false;
    }

    const auto refuse = [refusal, &filePath](int lineNumber, const QString &problem) {
        *refusal = reglistRefusal(QStringLiteral("Error"), QStringLiteral("Unable to Register file."),
                                  filePath,
                                  lineNumber > 0
                                      ? QStringLiteral("Line %1: %2").arg(lineNumber).arg(problem)
                                      : problem);
        return false;
    };
    TextWindow window(file);
    // Where the window stopped short of the file's end: false, refused unless cancelled.
    const auto refuseStopped = [&](int lineNumber) {
        switch (window.stop()) {
        case TextWindow::Stop::TooLarge:
            if (window.lineTooLong())
                return refuse(lineNumber, QStringLiteral("the line is longer than %1 characters.")
                                              .arg(maxReglistTextLineChars));
            return refuse(0, QStringLiteral("the file is larger than the %1 MiB a Reglist may have.")
                                 .arg(maxReglistTextBytes >> 20));
        case TextWindow::Stop::Failed:
            return refuse(0, file.errorString());
        default:
            return false;
        }
    };
    const auto stoppedShort = [&window] {
        return window.stop() != TextWindow::Stop::None && window.stop() != TextWindow::Stop::Ended;
    };
    int lineNumber = 1;
    QString line;
    if (!nextLine(window, line)) {
        if (stoppedShort())
            return refuseStopped(1);
        return refuse(1, QStringLiteral("the file does not start with \"%1\".").arg(StartMarker));
    }
    if (!line.contains(StartMarker))
        return refuse(1, QStringLiteral("the file does not start with \"%1\".").arg(StartMarker));

    QStringList path;
    int orderCounter = 1000;
    bool endSeen = false;
    while (nextLine(window, line)) {
        ++lineNumber;
        if (file.cancelled())
            return false;
        if (line.contains(EndMarker)) {
            endSeen = true;
            break;
        }
        if (!addHierarchyLine(staging, path, orderCounter, line))
            return refuse(lineNumber, QStringLiteral("not a line of the configuration tree."));
    }
    if (stoppedShort())
        return refuseStopped(lineNumber + 1);
    if (!endSeen)
        return refuse(lineNumber, QStringLiteral("the file ends before \"%1\".").arg(EndMarker));

    // Read one record at a time: a file refused at a line is not read past it.
    SharedMaskOptions sharedOptions;
    int recordLine = lineNumber + 1;
    TextRecord record;
    bool first = true;
    int count = 0;
    for (;;) {
        const QStringView rest = window.rest();
        TextRecordReader reader(rest, recordLine);
        const bool read = reader.next(record);
        // The last record of the text read so far may go on in the file's next piece.
        if ((!read || reader.position() >= rest.size()) && window.more())
            continue;
        if (stoppedShort())
            return refuseStopped(read ? record.line : recordLine);
        if (!read)
            break;
        window.skip(reader.position());
        recordLine = reader.lineNumber();
        if (file.cancelled())
            return false;
        if ((++count & 1023) == 0) {
            if (percent)
                percent->store(window.percent(), std::memory_order_relaxed);
        }
        const bool header = first;
        first = false;
        if (record.cut) {
            return refuse(record.line,
                          QStringLiteral("the file ends inside this line (%1 of %2 fields).")
                              .arg(record.fieldCount)
                              .arg(TextFieldCount));
        }
        QStringList &fields = record.fields;
        // The column header after the end marker is not a register.
        if (header && fields.first() == QLatin1String("NAME"))
            continue;
        while (fields.size() < TextFieldCount)
            fields.append(QString());
        VarEntry entry;
        // The file's columns come in the texts' own order, DOC last and not among them.
        std::array<QString, RegisterTexts::FieldCount> texts;
        for (int i = 0; i < TextFieldCount; ++i)
            texts[i] = fields[i];
        entry.setTexts(texts);
        entry.value = typedZero(texts[RegisterTexts::Format]);
        entry.order = TextRegisterOrder;
        entry.setMaskOptions(sharedOptions.shared(parseMaskOptText(texts[RegisterTexts::MaskOpt])));
        // Options the writer could not give back as they were read (a "[" or "]" in a name).
        // A text already in the writer's form reads back as itself.
        const QString written = maskOptText(entry.maskOptions());
        const bool readsBack =
            written == entry.MASK_OPT() || maskOptText(parseMaskOptText(written)) == written;
        if (!readsBack || maskOptionItems(written).size() != entry.maskOptions().size())
            return refuse(record.line, QStringLiteral("MASK OPT does not read as "
                                                      "NAME-BITMASK[value:text,...] items."));
        QString problem;
        if (!placeRegisterEntry(staging, entry, &problem))
            return refuse(record.line, problem);
    }
    if (cancel && cancel->load(std::memory_order_relaxed))
        return false;
    staging->root()->sortChildren();
    return true;
}

bool writeReglistTxt(const VarTreeModel *model, const QString &filePath, QString *error)
{
    if (!model)
        return false;
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out.setGenerateByteOrderMark(false);
    // Nothing the reader would refuse: a line past its limit keeps the earlier file.
    QString longLine;
    const auto put = [&out, &longLine](const QString &line) {
        if (line.size() + Crlf.size() > maxReglistTextLineChars && longLine.isEmpty())
            longLine = line.left(40);
        out << line << Crlf;
    };

    put(StartMarker);
    for (const QString &line : hierarchyLines(model->root()))
        put(line);
    put(EndMarker);
    put(QString());

    const QStringList header{QStringLiteral("NAME"),     QStringLiteral("ADDRESS"),
                             QStringLiteral("MASK"),     QStringLiteral("MASK OPT"),
                             QStringLiteral("PROPERTY"), QStringLiteral("GROUP"),
                             QStringLiteral("FORMAT"),   QStringLiteral("PLOT"),
                             QStringLiteral("UNIT"),     QStringLiteral("DEBUG")};
    QStringList quoted;
    for (const QString &name : header)
        quoted.append(quoteTextField(name));
    put(quoted.join(u'\t'));

    for (const auto &[address, rec] : model->records()) {
        const QStringList fields{
            rec.NAME(),     rec.ADDRESS(), rec.MASK(),   maskOptText(rec.maskOptions()),
            rec.PROPERTY(), rec.GROUP(),   rec.FORMAT(), rec.PLOT(),
            rec.UNIT(),     rec.DEBUG()};
        quoted.clear();
        for (const QString &field : fields)
            quoted.append(quoteTextField(field));
        put(quoted.join(u'\t'));
    }
    const QString tooLong =
        longLine.isEmpty()
            ? QString()
            : QStringLiteral("the line \"%1…\" would be longer than the %2 characters a Reglist "
                             "line may have.")
                  .arg(longLine)
                  .arg(maxReglistTextLineChars);
    return commitReglistFile(out, file, maxReglistTextBytes, tooLong, error);
}
