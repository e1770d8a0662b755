/*
 * Turns a JSON Reglist into ReglistJsonContent by two routes that have to agree. scanReglistJson
 * walks the UTF-8 bytes once and fills the content directly, while reglistContentOf takes the same
 * content from an object QJsonDocument has already built. In the scanner, a value function starts
 * at its value and leaves the position just behind it; false from one passes up through its
 * callers and becomes nullopt, so a half-filled content is dropped. A change to what one route
 * reads, or to what it makes of an absent or odd value, needs the same change in the other.
 */
#include "ReglistJsonScan.h"

#include "ReglistJson.h"

#include <QJsonArray>

#include <array>
#include <charconv>
#include <cstring>

namespace {

// A member's text without building an intermediate value; empty when absent or not a string.
QString memberText(const QJsonObject &object, QLatin1StringView key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        return QString();
    return it.value().toString();
}

// The scanner's maskOption and enumeration must give the same result. An ENUM that is absent or
// not an object leaves the option without values.
MaskOption optionFromJson(const QJsonObject &object)
{
    MaskOption option;
    option.NAME = memberText(object, QLatin1String("NAME"));
    option.BITMASK = memberText(object, QLatin1String("BITMASK"));
    option.DOC = readDocText(object);
    const auto enumIt = object.constFind(QLatin1String("ENUM"));
    if (enumIt != object.constEnd() && enumIt.value().isObject()) {
        const QJsonObject enums = enumIt.value().toObject();
        for (auto it = enums.constBegin(); it != enums.constEnd(); ++it) {
            bool ok = false;
            // Base 10 alone: a key such as "0x10" fails here and loses just its own entry.
            const qint32 key = it.key().toInt(&ok, 10);
            if (!ok)
                continue;
            EnumEntry entry;
            if (it.value().isObject()) {
                const QJsonObject member = it.value().toObject();
                entry.TXT = memberText(member, QLatin1String("TXT"));
                entry.DOC = readDocText(member);
            } else {
                // A value that is neither object nor string still gets its entry, with an empty
                // text.
                entry.TXT = it.value().toString();
            }
            // The keys "1" and "01" are both 1, and insert keeps the one later in the object's key
            // order. The scanner sees file order instead, so it refuses such a pair.
            option.ENUM.insert(key, entry);
        }
    }
    return option;
}

// Counterpart of the scanner's variable. Members that are absent or not strings end as empty
// texts, never as an error.
VarEntry entryFromJson(const QJsonObject &object)
{
    auto text = [&object](const char *key) { return memberText(object, QLatin1String(key)); };
    VarEntry entry;
    // The MaskOpt slot is not filled here and stays empty; the options go into the entry as a list
    // instead.
    std::array<QString, RegisterTexts::FieldCount> texts;
    texts[RegisterTexts::Name] = text("NAME");
    texts[RegisterTexts::Group] = text("GROUP");
    texts[RegisterTexts::Address] = text("ADDRESS");
    texts[RegisterTexts::Mask] = text("MASK");
    texts[RegisterTexts::Property] = text("PROPERTY");
    texts[RegisterTexts::Format] = text("FORMAT");
    texts[RegisterTexts::Unit] = text("UNIT");
    texts[RegisterTexts::Plot] = text("PLOT");
    texts[RegisterTexts::Debug] = text("DEBUG");
    texts[RegisterTexts::Doc] = readDocText(object);
    entry.setTexts(texts);
    // An absent DEFAULT gives a QVariant holding an empty string, not an invalid QVariant;
    // variable does the same.
    entry.defaultValue = QVariant(text("DEFAULT"));
    const auto maskOpt = object.constFind(QLatin1String("MASK_OPT"));
    if (maskOpt != object.constEnd() && maskOpt.value().isArray()) {
        const QJsonArray options = maskOpt.value().toArray();
        QList<MaskOption> &list = entry.editMaskOptions();
        list.reserve(options.size());
        for (auto it = options.constBegin(); it != options.constEnd(); ++it) {
            const QJsonValueConstRef option = *it;
            // An element that is not an object is passed over, so the list may end shorter than
            // the room reserved for it.
            if (option.isObject())
                list.append(optionFromJson(option.toObject()));
        }
    }
    return entry;
}

// Far larger than any Reglist; beyond it QJsonDocument, which limits sizes of its own, decides.
constexpr qsizetype largestScannedDocument = qsizetype(64) << 20;
// Far below QJsonDocument's own nesting limit, so a deep document is refused by it, not here.
constexpr int deepestScannedNesting = 64;

// The members a reading takes from one object, each named at most once.
template<size_t N>
struct MemberNames
{
    // The order matters: the callers' switches use a name's index here as its case number.
    std::array<QLatin1StringView, N> names;
    unsigned seen = 0;

    // The member's index, N for one not read, -1 for one named twice.
    int take(QByteArrayView key)
    {
        for (size_t i = 0; i < N; ++i) {
            // The sizes are compared first, so memcmp never reads past the shorter of the two.
            if (key.size() == names[i].size() &&
                std::memcmp(key.data(), names[i].data(), size_t(key.size())) == 0) {
                // One bit for each name, so N may not exceed the bits of an unsigned. The -1 lands
                // in the default branch of the callers' switches and ends the scan.
                if (seen & (1u << i))
                    return -1;
                seen |= 1u << i;
                return int(i);
            }
        }
        // The callers skip the value in case N, so adding a name moves that case as well as the
        // template argument.
        return int(N);
    }
};

// Recursive descent over text it does not own: the bytes must outlive the scanner. Position and
// depth are not put back after a failure, so a scanner that returned false cannot go on or start
// again.
class ReglistScanner
{
public:
    explicit ReglistScanner(QByteArrayView text, const std::atomic_bool *cancel = nullptr)
        : at(text.data())
        , end(text.data() + text.size())
        , cancel(cancel)
    {}

    bool document(ReglistJsonContent &content)
    {
        MemberNames<2> names{{QLatin1String("metadata"), QLatin1String("variables")}};
        const bool read = object([&](QByteArrayView key) {
            switch (names.take(key)) {
            case 0:
                return metadata(content.hierarchy);
            case 1:
                return variables(content.variables);
            case 2:
                return skipValue();
            default:
                return false;
            }
        });
        skipSpace();
        // Just blanks may follow the closing brace. Bit 1 stands for "variables", the second name:
        // {"metadata":{}} leaves seen at 1, and 1 & 2 is 0, so a document without variables is not
        // accepted here.
        return read && at == end && (names.seen & 2u);
    }

private:
    const char *at;
    const char *end;
    const std::atomic_bool *cancel = nullptr;
    // Objects and arrays open at the position, counted together; it bounds the recursion of the
    // functions below.
    int depth = 0;

    void skipSpace()
    {
        while (at < end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r'))
            ++at;
    }

    // The next character after blanks, 0 at the end.
    char next()
    {
        skipSpace();
        // A NUL byte in the text looks like the end here. No caller accepts 0, so both end the
        // scan.
        return at < end ? *at : '\0';
    }

    // An object's members, each handed to member with the reading at its value.
    template<typename Member>
    bool object(Member &&member)
    {
        // Depth grows only once the brace is found. With 64 levels open, the next one makes it 65
        // and fails before its members are read.
        if (next() != '{' || ++depth > deepestScannedNesting)
            return false;
        ++at;
        if (next() == '}') {
            ++at;
            --depth;
            return true;
        }
        for (;;) {
            QByteArrayView key;
            if (!rawKey(key) || next() != ':')
                return false;
            ++at;
            // The callback must move past the whole value, even one it has no use for, or the test
            // for a comma or brace below meets the value instead.
            if (!member(key))
                return false;
            const char c = next();
            if (c != '}' && c != ',')
                return false;
            ++at;
            // After a comma the loop wants another key, so {"a":"b",} fails in rawKey, which finds
            // the brace where a quote must be.
            if (c == '}')
                break;
        }
        --depth;
        return true;
    }

    // Works as object does, but the element callback has to refuse a closing bracket itself: in
    // ["a",] it is called at the bracket, and text ends in skipValue, which returns false there.
    template<typename Element>
    bool array(Element &&element)
    {
        if (next() != '[' || ++depth > deepestScannedNesting)
            return false;
        ++at;
        if (next() == ']') {
            ++at;
            --depth;
            return true;
        }
        for (;;) {
            if (!element())
                return false;
            const char c = next();
            if (c != ']' && c != ',')
                return false;
            ++at;
            if (c == ']')
                break;
        }
        --depth;
        return true;
    }

    // A key's bytes; a key with an escape is left to QJsonDocument.
    bool rawKey(QByteArrayView &key)
    {
        if (next() != '"')
            return false;
        const char *start = ++at;
        while (at < end && *at != '"') {
            if (*at == '\\' || static_cast<unsigned char>(*at) < 0x20)
                return false;
            ++at;
        }
        if (at == end)
            return false;
        // The key is a view into the scanned text, not a copy.
        key = QByteArrayView(start, at - start);
        ++at;
        return true;
    }

    // A string at the reading; into out when given. Raw control characters, a raw byte-order
    // mark (which QJsonDocument drops) and escapes JSON does not define are left to QJsonDocument.
    bool string(QString *out)
    {
        if (next() != '"')
            return false;
        ++at;
        // Start of the bytes not yet converted. A string without escapes is one run, converted
        // once at the end; built is used only after the first escape.
        const char *run = at;
        QString built;
        bool escaped = false;
        for (;;) {
            if (at == end)
                return false;
            const unsigned char c = static_cast<unsigned char>(*at);
            if (c == '"')
                break;
            if (c < 0x20)
                return false;
            if (c == 0xEF && end - at >= 3 && static_cast<unsigned char>(at[1]) == 0xBB &&
                static_cast<unsigned char>(at[2]) == 0xBF)
                return false;
            if (c != '\\') {
                ++at;
                continue;
            }
            // Without out nothing is built, but the string is still checked, so a bad escape in a
            // skipped value ends the scan too.
            if (out)
                built.append(QString::fromUtf8(run, at - run));
            escaped = true;
            // The byte after the backslash must exist before the switch reads it.
            if (end - at < 2)
                return false;
            char16_t unit = 0;
            switch (at[1]) {
            case '"':
            case '\\':
            case '/':
                unit = char16_t(at[1]);
                break;
            case 'b':
                unit = u'\b';
                break;
            case 'f':
                unit = u'\f';
                break;
            case 'n':
                unit = u'\n';
                break;
            case 'r':
                unit = u'\r';
                break;
            case 't':
                unit = u'\t';
                break;
            case 'u': {
                // Exactly four hexadecimal digits: no sign, blank or prefix.
                unsigned short code = 0;
                if (end - at < 6 || std::from_chars(at + 2, at + 6, code, 16).ptr != at + 6)
                    return false;
                unit = char16_t(code);
                // Passes the four digits; the backslash and the u are passed after the switch, as
                // for the other escapes.
                at += 4;
                break;
            }
            default:
                return false;
            }
            at += 2;
            if (out)
                built.append(QChar(unit));
            run = at;
        }
        if (out) {
            if (escaped) {
                built.append(QString::fromUtf8(run, at - run));
                *out = std::move(built);
            } else {
                *out = QString::fromUtf8(run, at - run);
            }
        }
        ++at;
        return true;
    }

    // Does not look behind the word: for "trueish" it succeeds, and the caller then fails on the
    // i, which is neither a comma nor a closing bracket.
    bool literal(const char *word, size_t size)
    {
        if (size_t(end - at) < size || std::memcmp(at, word, size) != 0)
            return false;
        at += size;
        return true;
    }

    // Passes a value nobody takes while still checking its syntax, so a number in an unread member
    // also ends the scan. Names repeated inside a skipped object go unnoticed, which is harmless
    // as nothing is taken from it.
    bool skipValue()
    {
        switch (next()) {
        case '"':
            return string(nullptr);
        case '{':
            return object([this](QByteArrayView) { return skipValue(); });
        case '[':
            return array([this] { return skipValue(); });
        case 't':
            return literal("true", 4);
        case 'f':
            return literal("false", 5);
        case 'n':
            return literal("null", 4);
        default:
            // Numbers, and anything that is no value.
            return false;
        }
    }

    // A member read as text: a string's text, nothing for any other value.
    bool text(QString &out)
    {
        if (next() == '"')
            return string(&out);
        // Gives what memberText gives for a value that is no string: null, true, an object or an
        // array leaves the text empty.
        out = QString();
        return skipValue();
    }

    // A description: a string, or an array of lines joined with line breaks.
    bool docText(QString &out)
    {
        if (next() != '[')
            return text(out);
        QStringList lines;
        if (!array([&] {
                QString line;
                if (!text(line))
                    return false;
                // An element that is not a string still makes a line: ["a",null,"b"] becomes a, an
                // empty line, b.
                lines.append(line);
                return true;
            }))
            return false;
        out = lines.join(u'\n');
        return true;
    }

    bool metadata(QStringList &hierarchy)
    {
        // Metadata of another type is passed over and leaves the hierarchy empty, matching the
        // isObject test in reglistContentOf.
        if (next() != '{')
            return skipValue();
        MemberNames<1> names{{QLatin1String("hierarchy")}};
        return object([&](QByteArrayView key) {
            switch (names.take(key)) {
            case 0:
                if (next() != '[')
                    return skipValue();
                return array([&] {
                    QString line;
                    if (!text(line))
                        return false;
                    hierarchy.append(line);
                    return true;
                });
            case 1:
                return skipValue();
            default:
                return false;
            }
        });
    }

    bool variables(QList<VarEntry> &entries)
    {
        // Cancel is looked at once for each entry, so a cancelled scan stops at the start of the
        // next one.
        return array([&] {
            // Validation refuses an entry that is not an object.
            if (next() != '{' || (cancel && cancel->load(std::memory_order_relaxed)))
                return false;
            // Appended first and filled in place. The reference holds because nothing else is
            // appended until variable returns.
            entries.append(VarEntry());
            return variable(entries.last());
        });
    }

    bool variable(VarEntry &entry)
    {
        MemberNames<12> names{{QLatin1String("NAME"), QLatin1String("GROUP"),
                               QLatin1String("ADDRESS"), QLatin1String("MASK"),
                               QLatin1String("PROPERTY"), QLatin1String("FORMAT"),
                               QLatin1String("UNIT"), QLatin1String("PLOT"),
                               QLatin1String("DEBUG"), QLatin1String("DEFAULT"),
                               QLatin1String("DOC"), QLatin1String("MASK_OPT")}};
        // Members may come in any order, so the texts are gathered here and handed over together;
        // those the file lacks stay empty.
        std::array<QString, RegisterTexts::FieldCount> texts;
        QString defaultText;
        QList<MaskOption> options;
        const bool read = object([&](QByteArrayView key) {
            switch (names.take(key)) {
            case 0:
                return text(texts[RegisterTexts::Name]);
            case 1:
                return text(texts[RegisterTexts::Group]);
            case 2:
                return text(texts[RegisterTexts::Address]);
            case 3:
                return text(texts[RegisterTexts::Mask]);
            case 4:
                return text(texts[RegisterTexts::Property]);
            case 5:
                return text(texts[RegisterTexts::Format]);
            case 6:
                return text(texts[RegisterTexts::Unit]);
            case 7:
                return text(texts[RegisterTexts::Plot]);
            case 8:
                return text(texts[RegisterTexts::Debug]);
            case 9:
                return text(defaultText);
            case 10:
                return docText(texts[RegisterTexts::Doc]);
            case 11:
                return maskOptions(options);
            case 12:
                return skipValue();
            default:
                return false;
            }
        });
        entry.setTexts(texts);
        entry.setMaskOptions(options);
        entry.defaultValue = QVariant(defaultText);
        return read;
    }

    // As in entryFromJson, a MASK_OPT that is no array gives no options, and an element that is no
    // object is passed over.
    bool maskOptions(QList<MaskOption> &options)
    {
        if (next() != '[')
            return skipValue();
        return array([&] {
            if (next() != '{')
                return skipValue();
            options.append(MaskOption());
            return maskOption(options.last());
        });
    }

    bool maskOption(MaskOption &option)
    {
        MemberNames<4> names{{QLatin1String("NAME"), QLatin1String("BITMASK"),
                              QLatin1String("DOC"), QLatin1String("ENUM")}};
        return object([&](QByteArrayView key) {
            switch (names.take(key)) {
            case 0:
                return text(option.NAME);
            case 1:
                return text(option.BITMASK);
            case 2:
                return docText(option.DOC);
            case 3:
                return enumeration(option.ENUM);
            case 4:
                return skipValue();
            default:
                return false;
            }
        });
    }

    // An enumeration value's key as QString::toInt reads it, plain digits without a string.
    static bool enumKey(QByteArrayView key, qint32 *value)
    {
        // Nine digits reach at most 999999999, which fits a qint32, so the sum below cannot
        // overflow. Ten digits might not fit and go to toInt.
        if (key.size() > 0 && key.size() <= 9) {
            qint32 number = 0;
            bool digits = true;
            for (char c : key) {
                if (c < '0' || c > '9') {
                    digits = false;
                    break;
                }
                number = number * 10 + (c - '0');
            }
            if (digits) {
                *value = number;
                return true;
            }
        }
        // Signed keys such as "-5", longer ones and those with other characters come here, where
        // toInt decides.
        bool ok = false;
        *value = QString::fromUtf8(key).toInt(&ok, 10);
        return ok;
    }

    bool enumeration(QMap<qint32, EnumEntry> &values)
    {
        if (next() != '{')
            return skipValue();
        return object([&](QByteArrayView key) {
            qint32 number = 0;
            // A key that is no number drops its entry, as in optionFromJson, but its value must
            // still be readable.
            if (!enumKey(key, &number))
                return skipValue();
            // QJsonDocument's key order would decide between two keys of one value.
            if (values.contains(number))
                return false;
            // Creates the entry empty, so TXT or DOC stays empty when the file does not give it.
            EnumEntry &entry = values[number];
            if (next() != '{')
                return text(entry.TXT);
            MemberNames<2> names{{QLatin1String("TXT"), QLatin1String("DOC")}};
            return object([&](QByteArrayView member) {
                switch (names.take(member)) {
                case 0:
                    return text(entry.TXT);
                case 1:
                    return docText(entry.DOC);
                case 2:
                    return skipValue();
                default:
                    return false;
                }
            });
        });
    }
};

} // namespace

ReglistJsonContent reglistContentOf(const QJsonObject &root)
{
    ReglistJsonContent content;
    const QJsonValue metadata = root.value(QLatin1String("metadata"));
    if (metadata.isObject()) {
        const QJsonValue hierarchy = metadata.toObject().value(QLatin1String("hierarchy"));
        if (hierarchy.isArray()) {
            const QJsonArray lines = hierarchy.toArray();
            // A line that is not a string is kept as an empty one, as the scanner does.
            for (qsizetype i = 0; i < lines.size(); ++i)
                content.hierarchy.append(lines.at(i).toString());
        }
    }
    const QJsonArray variables = root.value(QLatin1String("variables")).toArray();
    content.variables.reserve(variables.size());
    for (auto it = variables.constBegin(); it != variables.constEnd(); ++it) {
        const QJsonValueConstRef value = *it;
        if (value.isObject())
            content.variables.append(entryFromJson(value.toObject()));
    }
    return content;
}

std::optional<ReglistJsonContent> scanReglistJson(QByteArrayView utf8,
                                                  const std::atomic_bool *cancel)
{
    // The size is tested first, so an oversized text is not walked for its encoding. With the
    // UTF-8 known valid, runs can be converted separately: they end at ASCII bytes, which never
    // lie inside a longer character.
    if (utf8.size() > largestScannedDocument || !utf8.isValidUtf8())
        return std::nullopt;
    ReglistJsonContent content;
    ReglistScanner scanner(utf8, cancel);
    if (!scanner.document(content))
        return std::nullopt;
    return content;
}
