/*
 * Turns a JSON Reglist into a register tree and a register tree back into JSON. Reading goes from
 * capped bytes through UTF-8 conversion to one content structure, filled by a quick scan or,
 * failing that, by QJsonDocument; hierarchy lines are then added to the model before the
 * registers, and the tree is sorted last. Writing builds the text as lists of lines, innermost
 * objects first, and joins them with commas on the way out. Reading reports trouble through a
 * ReglistRefusal and can be cancelled, while writing reports through an error text.
 */
#include "ReglistJson.h"

#include "CappedFileReader.h"
#include "DatabaseLogging.h"
#include "RegisterRecord.h"
#include "RegisterRules.h"
#include "RegisterTreeBuilder.h"
#include "ReglistJsonScan.h"
#include "ReglistMessage.h"
#include "SaveFileCommit.h"
#include "VarTreeModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStringConverter>
#include <QTextStream>
#include <QtDebug>

namespace {

// The output file is opened without the Text flag, so these two characters reach the disk
// unchanged on any platform.
const QString JsonCrlf = QStringLiteral("\r\n");

QString indent(int blanks)
{
    return QString(blanks, u' ');
}

// Joins the members of one JSON object or array: every member but the last ends with ",".
QStringList joinMembers(const QList<QStringList> &members)
{
    // The comma depends on a member's position, not on whether anything follows it, so callers
    // must leave an empty member out of the list rather than put it last.
    QStringList lines;
    for (qsizetype i = 0; i < members.size(); ++i) {
        QStringList member = members[i];
        if (member.isEmpty())
            continue;
        // The comma goes on the member's last line: an object that closes with "}" becomes "},".
        if (i + 1 < members.size())
            member.last().append(u',');
        lines.append(member);
    }
    return lines;
}

// Numbers are written as quoted strings too. The member stays on one line because quoteJsonString
// escapes line breaks inside the value.
QStringList scalarMember(int blanks, const QString &key, const QString &value)
{
    return {indent(blanks) + quoteJsonString(key) + QStringLiteral(": ") + quoteJsonString(value)};
}

// A description as an array of lines; nothing when it is blank.
QStringList docMember(int blanks, const QString &doc)
{
    if (doc.trimmed().isEmpty())
        return {};
    // Blank lines inside the text are kept: "a\n\nb" gives the three entries "a", "" and "b",
    // which readDocText joins back to the same text.
    QList<QStringList> lines;
    for (const QString &line : doc.split(u'\n'))
        lines.append({indent(blanks + 2) + quoteJsonString(line)});
    QStringList out{indent(blanks) + quoteJsonString(QStringLiteral("DOC")) +
                    QStringLiteral(": [")};
    out.append(joinMembers(lines));
    out.append(indent(blanks) + u']');
    return out;
}

// JSON keys must be strings, so an option value of 3 is written as the key "3" in decimal. An
// option without values still gets an empty ENUM object.
QStringList enumMember(const MaskOption &option)
{
    QList<QStringList> entries;
    for (auto it = option.ENUM.cbegin(); it != option.ENUM.cend(); ++it) {
        QStringList entry{indent(12) + quoteJsonString(QString::number(it.key())) +
                          QStringLiteral(": {")};
        QList<QStringList> members{scalarMember(14, QStringLiteral("TXT"), it->TXT)};
        // docMember gives nothing for a blank text; it is tested here because an empty last member
        // would leave a comma after TXT.
        const QStringList doc = docMember(14, it->DOC);
        if (!doc.isEmpty())
            members.append(doc);
        entry.append(joinMembers(members));
        entry.append(indent(12) + u'}');
        entries.append(entry);
    }
    QStringList out{indent(10) + quoteJsonString(QStringLiteral("ENUM")) + QStringLiteral(": {")};
    out.append(joinMembers(entries));
    out.append(indent(10) + u'}');
    return out;
}

// Without options the member is still written, as an empty array. The indents are fixed for its
// place inside a register object: 6 for the key, 8 for each option, 10 for the option's members.
QStringList maskOptMember(const QList<MaskOption> &options)
{
    QList<QStringList> objects;
    for (const MaskOption &option : options) {
        QList<QStringList> members{scalarMember(10, QStringLiteral("NAME"), option.NAME),
                                   scalarMember(10, QStringLiteral("BITMASK"), option.BITMASK)};
        const QStringList doc = docMember(10, option.DOC);
        if (!doc.isEmpty())
            members.append(doc);
        members.append(enumMember(option));
        QStringList object{indent(8) + u'{'};
        object.append(joinMembers(members));
        object.append(indent(8) + u'}');
        objects.append(object);
    }
    QStringList out{indent(6) + quoteJsonString(QStringLiteral("MASK_OPT")) +
                    QStringLiteral(": [")};
    out.append(joinMembers(objects));
    out.append(indent(6) + u']');
    return out;
}

// The Reglist default as loaded (text) or as edited (a number); "0" when none is known.
QString defaultText(const RegisterRecord &rec)
{
    // Text goes back exactly as it was loaded, so a default given as "0x10" is not rewritten as
    // "16".
    if (rec.defaultValue.typeId() == QMetaType::QString)
        return rec.defaultValue.toString();
    if (rec.defaultValue.isValid())
        return QString::number(rawValueOf(rec.defaultValue));
    return QStringLiteral("0");
}

// A register that has no value yet is written with its default as VALUE: with default "0x10" both
// fields read "0x10", and once the value is 5 they read "5" and "0x10".
QStringList registerObject(const RegisterRecord &rec)
{
    const QString def = defaultText(rec);
    QList<QStringList> members{
        scalarMember(6, QStringLiteral("NAME"), rec.NAME()),
        scalarMember(6, QStringLiteral("ADDRESS"), rec.ADDRESS()),
        scalarMember(6, QStringLiteral("VALUE"), rec.hasValue ? QString::number(rec.value) : def),
        scalarMember(6, QStringLiteral("DEFAULT"), def),
        scalarMember(6, QStringLiteral("MASK"), rec.MASK()),
        maskOptMember(rec.maskOptions()),
        scalarMember(6, QStringLiteral("PROPERTY"), rec.PROPERTY()),
        scalarMember(6, QStringLiteral("GROUP"), rec.GROUP()),
        scalarMember(6, QStringLiteral("FORMAT"), rec.FORMAT()),
        scalarMember(6, QStringLiteral("UNIT"), rec.UNIT()),
        scalarMember(6, QStringLiteral("PLOT"), rec.PLOT()),
        scalarMember(6, QStringLiteral("DEBUG"), rec.DEBUG())};
    const QStringList doc = docMember(6, rec.DOC());
    if (!doc.isEmpty())
        members.append(doc);
    QStringList out{indent(4) + u'{'};
    out.append(joinMembers(members));
    out.append(indent(4) + u'}');
    return out;
}

// Gives the bytes as UTF-8 without a leading byte-order mark. Data without a mark is returned as
// it is, neither converted nor checked.
QByteArray utf8Content(QByteArray data)
{
    if (data.startsWith("\xEF\xBB\xBF"))
        return data.mid(3);
    // Other byte-order marks: decode and hand the parser UTF-8.
    const std::optional<QStringConverter::Encoding> encoding =
        QStringConverter::encodingForData(data);
    if (encoding && *encoding != QStringConverter::Utf8) {
        QStringDecoder decoder(*encoding);
        QString text = decoder.decode(data);
        // Covers a mark that the decoder has left in the text; toUtf8 would otherwise carry it to
        // the front of the JSON.
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        return text.toUtf8();
    }
    return data;
}

} // namespace

QString quoteJsonString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out.append(u'"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A surrogate pair is one character and goes as UTF-8; a lone half has no UTF-8 form
        // and would come back as a replacement character, so it is escaped.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.append(c);
            // The index moves on here as well as in the loop header, so the low half is not met
            // again and taken for a lone one.
            out.append(text.at(++i));
            continue;
        }
        switch (c.unicode()) {
        case u'\\':
            out.append(QLatin1String("\\\\"));
            break;
        case u'"':
            out.append(QLatin1String("\\\""));
            break;
        case u'\n':
            out.append(QLatin1String("\\n"));
            break;
        case u'\r':
            out.append(QLatin1String("\\r"));
            break;
        case u'\t':
            out.append(QLatin1String("\\t"));
            break;
        default:
            // Other control characters are not allowed raw inside a JSON string; a byte-order
            // mark is escaped, since a raw one is taken for an encoding mark and dropped.
            if (c.unicode() < 0x20 || c.unicode() == 0xFEFF || c.isSurrogate())
                out.append(QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')));
            else
                out.append(c);
        }
    }
    out.append(u'"');
    return out;
}

// Accepts both forms of a description: a plain string, or an array of lines as docMember writes
// it. An array element that is not a string counts as an empty line, and a missing or otherwise
// typed DOC gives an empty text.
QString readDocText(const QJsonObject &object)
{
    const auto it = object.constFind(QLatin1String("DOC"));
    if (it == object.constEnd())
        return {};
    const QJsonValueConstRef doc = it.value();
    if (doc.isArray()) {
        QStringList lines;
        const QJsonArray array = doc.toArray();
        for (auto line = array.constBegin(); line != array.constEnd(); ++line)
            lines.append((*line).toString());
        return lines.join(u'\n');
    }
    return doc.toString();
}

QString composeMaskOptText(const QList<MaskOption> &options)
{
    return joinMaskOptions(options, {});
}

// Checks only the shape: an object whose "variables" is an array of objects. Fields inside the
// entries are not looked at, and an empty array passes. It stops at the first fault and counts
// entries from 0; error may be null.
bool validateReglistJson(const QJsonDocument &document, QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (!document.isObject())
        return fail(QStringLiteral("Root must be a JSON object."));
    const QJsonObject root = document.object();
    if (!root.contains(QLatin1String("variables")))
        return fail(QStringLiteral("Missing required field: 'variables'."));
    const QJsonValue variables = root.value(QLatin1String("variables"));
    if (!variables.isArray())
        return fail(QStringLiteral("'variables' must be an array."));
    const QJsonArray array = variables.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!array.at(i).isObject())
            return fail(QStringLiteral("Entry %1 is not an object.").arg(i));
    }
    return true;
}

// The parser goes to the shared wrapper as a function; it shows nothing to the user itself and
// hands back only its result and a refusal.
bool readReglistJson(VarTreeModel *model, const QString &filePath)
{
    return readReglistThrough(parseReglistJson, model, filePath);
}

// Returns true only when the whole file is in staging and sorted. On false, staging may hold part
// of the tree and must not be used. A cancel or a null staging also returns false but leaves the
// refusal unset, so callers must tell that apart from a refused file.
bool parseReglistJson(VarTreeModel *staging, const QString &filePath, ReglistRefusal *refusal,
                      const std::atomic_bool *cancel, std::atomic_int *percent)
{
    // Gives the failure paths below a target to write to without testing for null each time.
    ReglistRefusal ignored;
    if (!refusal)
        refusal = &ignored;
    if (!staging)
        return false;
    // Relaxed order is enough, since the flag stands for itself and no other data is handed over
    // with it.
    const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    CappedFileReader file(filePath, cancel);
    if (!file.open()) {
        // No box of the reader's own: the view's names the file and the cause.
        *refusal = reglistRefusal(QString(), QString(), filePath, file.errorString());
        return false;
    }
    // Counted as read: a pipe or a device reports no size, a growing file a wrong one.
    QByteArray data = file.readUpTo(maxReglistJsonBytes);
    // Asked before the size and error tests, so that a read cut short by a cancel is not reported
    // as a fault of the file.
    if (cancelled())
        return false;
    if (file.overLimit()) {
        *refusal = reglistRefusal(QStringLiteral("JSON Error"), QString(), filePath,
                                  QStringLiteral("the file is larger than the %1 MiB a Reglist "
                                                 "may have.")
                                      .arg(maxReglistJsonBytes >> 20));
        return false;
    }
    if (!file.errorString().isEmpty()) {
        *refusal = reglistRefusal(QString(), QString(), filePath, file.errorString());
        return false;
    }
    if (percent)
        percent->store(10, std::memory_order_relaxed);
    // Parse error offsets count in the converted bytes: after a UTF-8 mark is removed, offset 0 is
    // the file's fourth byte.
    data = utf8Content(std::move(data));

    // Most files take the one-pass reading; QJsonDocument reads the rest and words the errors.
    std::optional<ReglistJsonContent> content = scanReglistJson(data, cancel);
    // Asked before the fallback, so that a cancelled scan does not lead to a second full parse.
    if (cancelled())
        return false;
    if (!content) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            *refusal = reglistRefusal(
                QStringLiteral("JSON Error"),
                QStringLiteral("Parse error at offset %1:").arg(parseError.offset), filePath,
                parseError.errorString());
            // The view's box alone (a watched file's reload) must say where, too.
            refusal->cause = reglistRefusal(QString(), QString(), filePath,
                                            QStringLiteral("Parse error at offset %1: %2")
                                                .arg(parseError.offset)
                                                .arg(parseError.errorString()))
                                 .cause;
            return false;
        }
        QString validationError;
        // Runs before the conversion below, so that reglistContentOf gets a document of the
        // expected shape.
        if (!validateReglistJson(document, &validationError)) {
            *refusal = reglistRefusal(QStringLiteral("Invalid JSON"), QString(), filePath,
                                      validationError);
            refusal->text = validationError + u'\n' + QDir::toNativeSeparators(filePath);
            return false;
        }
        content = reglistContentOf(document.object());
    }
    // The content holds its own copies: the file's bytes need not stay while the tree is built.
    data = QByteArray();
    if (percent)
        percent->store(50, std::memory_order_relaxed);

    if (!content->hierarchy.isEmpty())
        qCDebug(lcDb) << "Imported hierarchy sketch:";
    QStringList path;
    int orderCounter = 1000;
    for (qsizetype i = 0; i < content->hierarchy.size(); ++i) {
        // Hierarchy lines are counted from 1 in the message, register entries further down from 0,
        // as in validateReglistJson.
        if (!addHierarchyLine(staging, path, orderCounter, content->hierarchy.at(i))) {
            *refusal = reglistRefusal(
                QStringLiteral("Error"), QStringLiteral("Unable to Register file."), filePath,
                QStringLiteral("Hierarchy line %1 is not a line of the configuration tree.")
                    .arg(i + 1));
            return false;
        }
    }

    // Kept outside the loop, since sharing option lists between entries needs one object that sees
    // them all.
    SharedMaskOptions sharedOptions;
    const qsizetype count = content->variables.size();
    for (qsizetype i = 0; i < count; ++i) {
        if (cancelled())
            return false;
        // Reports once per 1024 entries, first at i = 1023. With 4096 entries, i = 2047 gives 50 +
        // 2047 * 50 / 4096 = 74. Shorter lists stay at 50, and count cannot be zero inside the
        // loop.
        if ((i & 1023) == 1023) {
            if (percent)
                percent->store(int(50 + i * 50 / count), std::memory_order_relaxed);
        }
        VarEntry &entry = content->variables[i];
        entry.setMaskOptions(sharedOptions.shared(entry.maskOptions()));
        // The text is composed from the list just set, so that both forms of the options agree
        // when the entry is placed.
        entry.setText(RegisterTexts::MaskOpt, composeMaskOptText(entry.maskOptions()));
        QString problem;
        // The name and the problem are filled in by one arg call, so that a "%3" inside a register
        // name is not replaced by the problem text.
        if (!placeRegisterEntry(staging, entry, &problem)) {
            *refusal = reglistRefusal(QStringLiteral("Error"),
                                      QStringLiteral("Unable to Register file."), filePath,
                                      QStringLiteral("Entry %1 (\"%2\"): %3")
                                          .arg(i)
                                          .arg(entry.NAME().left(40), problem));
            return false;
        }
    }
    if (cancelled())
        return false;
    // Sorting waits until all registers are placed, so it is done once over the complete tree.
    staging->root()->sortChildren();
    return true;
}

// Returns false for a null model without touching error; other failures give their reason there
// when error is not null.
bool writeReglistJson(const VarTreeModel *model, const QString &filePath, QString *error)
{
    if (!model)
        return false;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // before that leaves the existing file as it was.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }

    QList<QStringList> hierarchy;
    for (const QString &line : hierarchyLines(model->root()))
        hierarchy.append({indent(6) + quoteJsonString(line)});
    QStringList metadata{
        indent(2) + quoteJsonString(QStringLiteral("metadata")) + QStringLiteral(": {"),
        indent(4) + quoteJsonString(QStringLiteral("hierarchy")) + QStringLiteral(": [")};
    metadata.append(joinMembers(hierarchy));
    metadata.append(indent(4) + u']');
    metadata.append(indent(2) + u'}');

    // Registers are written in the order of the model's records, not in tree order; their place in
    // the tree is carried by GROUP and the hierarchy lines.
    QList<QStringList> registers;
    for (const auto &[address, rec] : model->records())
        registers.append(registerObject(rec));
    QStringList variables{indent(2) + quoteJsonString(QStringLiteral("variables")) +
                          QStringLiteral(": [")};
    variables.append(joinMembers(registers));
    variables.append(indent(2) + u']');

    QStringList lines{QStringLiteral("{")};
    // Both blocks are non-empty even for an empty model, so the comma between them is always
    // right.
    lines.append(joinMembers({metadata, variables}));
    lines.append(QStringLiteral("}"));

    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out.setGenerateByteOrderMark(false);
    for (const QString &line : std::as_const(lines))
        out << line << JsonCrlf;
    // The limit passed here is the one parseReglistJson reads with, so both directions work to the
    // same size.
    return commitReglistFile(out, file, maxReglistJsonBytes, QString(), error);
}
