#include "ReglistJson.h"

#include "DatabaseLogging.h"
#include "RegisterRecord.h"
#include "RegisterRules.h"
#include "RegisterTreeBuilder.h"
#include "ReglistMessage.h"
#include "VarTreeModel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStringConverter>
#include <QTextStream>
#include <QtDebug>

namespace {

const QString JsonCrlf = QStringLiteral("\r\n");

// A member's text without building an intermediate value; empty when absent or not a string.
// found, when given, counts the members that were there.
QString memberText(const QJsonObject &object, QLatin1StringView key, int *found = nullptr)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        return QString();
    if (found)
        ++*found;
    return it.value().toString();
}

QString indent(int blanks)
{
    return QString(blanks, u' ');
}

// Joins the members of one JSON object or array: every member but the last ends with ",".
QStringList joinMembers(const QList<QStringList> &members)
{
    QStringList lines;
    for (qsizetype i = 0; i < members.size(); ++i) {
        QStringList member = members[i];
        if (member.isEmpty())
            continue;
        if (i + 1 < members.size())
            member.last().append(u',');
        lines.append(member);
    }
    return lines;
}

QStringList scalarMember(int blanks, const QString &key, const QString &value)
{
    return {indent(blanks) + quoteJsonString(key) + QStringLiteral(": ") + quoteJsonString(value)};
}

// A description as an array of lines; nothing when it is blank.
QStringList docMember(int blanks, const QString &doc)
{
    if (doc.trimmed().isEmpty())
        return {};
    QList<QStringList> lines;
    for (const QString &line : doc.split(u'\n'))
        lines.append({indent(blanks + 2) + quoteJsonString(line)});
    QStringList out{indent(blanks) + quoteJsonString(QStringLiteral("DOC")) +
                    QStringLiteral(": [")};
    out.append(joinMembers(lines));
    out.append(indent(blanks) + u']');
    return out;
}

QStringList enumMember(const MaskOption &option)
{
    QList<QStringList> entries;
    for (auto it = option.ENUM.cbegin(); it != option.ENUM.cend(); ++it) {
        QStringList entry{indent(12) + quoteJsonString(QString::number(it.key())) +
                          QStringLiteral(": {")};
        QList<QStringList> members{scalarMember(14, QStringLiteral("TXT"), it->TXT)};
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
    if (rec.defaultValue.typeId() == QMetaType::QString)
        return rec.defaultValue.toString();
    if (rec.defaultValue.isValid())
        return QString::number(rawValueOf(rec.defaultValue));
    return QStringLiteral("0");
}

QStringList registerObject(const RegisterRecord &rec)
{
    const QString def = defaultText(rec);
    QList<QStringList> members{
        scalarMember(6, QStringLiteral("NAME"), rec.NAME),
        scalarMember(6, QStringLiteral("ADDRESS"), rec.ADDRESS),
        scalarMember(6, QStringLiteral("VALUE"), rec.hasValue ? QString::number(rec.value) : def),
        scalarMember(6, QStringLiteral("DEFAULT"), def),
        scalarMember(6, QStringLiteral("MASK"), rec.MASK),
        maskOptMember(rec.maskOptions),
        scalarMember(6, QStringLiteral("PROPERTY"), rec.PROPERTY),
        scalarMember(6, QStringLiteral("GROUP"), rec.GROUP),
        scalarMember(6, QStringLiteral("FORMAT"), rec.FORMAT),
        scalarMember(6, QStringLiteral("UNIT"), rec.UNIT),
        scalarMember(6, QStringLiteral("PLOT"), rec.PLOT),
        scalarMember(6, QStringLiteral("DEBUG"), rec.DEBUG)};
    const QStringList doc = docMember(6, rec.DOC);
    if (!doc.isEmpty())
        members.append(doc);
    QStringList out{indent(4) + u'{'};
    out.append(joinMembers(members));
    out.append(indent(4) + u'}');
    return out;
}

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
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        return text.toUtf8();
    }
    return data;
}

MaskOption optionFromJson(const QJsonObject &object)
{
    // Bit fields and values mostly come without a description: it is looked for only when the
    // object holds more members than those already read (one look-up fewer on each).
    MaskOption option;
    int found = 0;
    option.NAME = memberText(object, QLatin1String("NAME"), &found);
    option.BITMASK = memberText(object, QLatin1String("BITMASK"), &found);
    const auto enumIt = object.constFind(QLatin1String("ENUM"));
    if (enumIt != object.constEnd())
        ++found;
    if (object.size() > found)
        option.DOC = readDocText(object);
    if (enumIt != object.constEnd() && enumIt.value().isObject()) {
        const QJsonObject enums = enumIt.value().toObject();
        for (auto it = enums.constBegin(); it != enums.constEnd(); ++it) {
            bool ok = false;
            const qint32 key = it.key().toInt(&ok, 10);
            if (!ok)
                continue;
            EnumEntry entry;
            if (it.value().isObject()) {
                const QJsonObject member = it.value().toObject();
                int known = 0;
                entry.TXT = memberText(member, QLatin1String("TXT"), &known);
                if (member.size() > known)
                    entry.DOC = readDocText(member);
            } else {
                entry.TXT = it.value().toString();
            }
            option.ENUM.insert(key, entry);
        }
    }
    return option;
}

} // namespace

QString quoteJsonString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out.append(u'"');
    for (QChar c : text) {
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
            if (c.unicode() < 0x20 || c.unicode() == 0xFEFF)
                out.append(QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')));
            else
                out.append(c);
        }
    }
    out.append(u'"');
    return out;
}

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

bool readReglistJson(VarTreeModel *model, const QString &filePath)
{
    if (!model)
        return false;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = utf8Content(file.readAll());
    file.close();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        showReglistError(QStringLiteral("JSON Error"), QStringLiteral("Parse error at offset ") +
                                                           QString::number(parseError.offset) +
                                                           QStringLiteral(":\n") +
                                                           parseError.errorString());
        return false;
    }
    QString validationError;
    if (!validateReglistJson(document, &validationError)) {
        showReglistError(QStringLiteral("Invalid JSON"), validationError);
        return false;
    }

    // Built apart and taken over only when the whole document has read.
    VarTreeModel staging;
    staging.setKind(model->kind());
    const QJsonObject root = document.object();
    const QJsonValue metadata = root.value(QLatin1String("metadata"));
    if (metadata.isObject()) {
        const QJsonValue hierarchy = metadata.toObject().value(QLatin1String("hierarchy"));
        if (hierarchy.isArray()) {
            const QJsonArray lines = hierarchy.toArray();
            if (!lines.isEmpty())
                qCDebug(lcDb) << "Imported hierarchy sketch:";
            QStringList path;
            int orderCounter = 1000;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (!addHierarchyLine(&staging, path, orderCounter, lines.at(i).toString())) {
                    showReglistError(QStringLiteral("Error"),
                                     QStringLiteral("Unable to Register file.\nHierarchy line "
                                                    "%1 is not a line of the configuration tree.")
                                         .arg(i + 1));
                    return false;
                }
            }
        }
    }

    const QJsonArray variables = root.value(QLatin1String("variables")).toArray();
    for (auto it = variables.constBegin(); it != variables.constEnd(); ++it) {
        const QJsonValueConstRef value = *it;
        if (!value.isObject())
            continue;
        const QJsonObject object = value.toObject();
        auto text = [&object](const char *key) { return memberText(object, QLatin1String(key)); };
        VarEntry entry;
        entry.NAME = text("NAME");
        entry.GROUP = text("GROUP");
        entry.ADDRESS = text("ADDRESS");
        entry.MASK = text("MASK");
        entry.PROPERTY = text("PROPERTY");
        entry.FORMAT = text("FORMAT");
        entry.UNIT = text("UNIT");
        entry.PLOT = text("PLOT");
        entry.DEBUG = text("DEBUG");
        entry.defaultValue = QVariant(text("DEFAULT"));
        entry.DOC = readDocText(object);
        const auto maskOpt = object.constFind(QLatin1String("MASK_OPT"));
        if (maskOpt != object.constEnd() && maskOpt.value().isArray()) {
            const QJsonArray options = maskOpt.value().toArray();
            entry.maskOptions.reserve(options.size());
            for (auto optionIt = options.constBegin(); optionIt != options.constEnd(); ++optionIt) {
                const QJsonValueConstRef option = *optionIt;
                if (option.isObject())
                    entry.maskOptions.append(optionFromJson(option.toObject()));
            }
        }
        entry.MASK_OPT = composeMaskOptText(entry.maskOptions);
        QString problem;
        if (!placeRegisterEntry(&staging, entry, &problem)) {
            showReglistError(QStringLiteral("Error"),
                             QStringLiteral("Unable to Register file.\nEntry %1 (\"%2\"): %3")
                                 .arg(it - variables.constBegin())
                                 .arg(entry.NAME.left(40), problem));
            return false;
        }
    }
    staging.root()->sortChildren();
    model->adoptContents(staging);
    return true;
}

bool writeReglistJson(const VarTreeModel *model, const QString &filePath)
{
    if (!model)
        return false;
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        return false;

    QList<QStringList> hierarchy;
    for (const QString &line : hierarchyLines(model->root()))
        hierarchy.append({indent(6) + quoteJsonString(line)});
    QStringList metadata{
        indent(2) + quoteJsonString(QStringLiteral("metadata")) + QStringLiteral(": {"),
        indent(4) + quoteJsonString(QStringLiteral("hierarchy")) + QStringLiteral(": [")};
    metadata.append(joinMembers(hierarchy));
    metadata.append(indent(4) + u']');
    metadata.append(indent(2) + u'}');

    QList<QStringList> registers;
    for (const auto &[address, rec] : model->records())
        registers.append(registerObject(rec));
    QStringList variables{indent(2) + quoteJsonString(QStringLiteral("variables")) +
                          QStringLiteral(": [")};
    variables.append(joinMembers(registers));
    variables.append(indent(2) + u']');

    QStringList lines{QStringLiteral("{")};
    lines.append(joinMembers({metadata, variables}));
    lines.append(QStringLiteral("}"));

    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out.setGenerateByteOrderMark(false);
    for (const QString &line : std::as_const(lines))
        out << line << JsonCrlf;
    out.flush();
    if (out.status() != QTextStream::Ok)
        return false;
    return file.commit();
}
