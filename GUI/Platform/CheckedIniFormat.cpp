#include "CheckedIniFormat.h"

#include "SaveFileCommit.h"

#include <QDataStream>
#include <QDebug>
#include <QDateTime>
#include <QFileDevice>
#include <QMutex>
#include <QMutexLocker>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>

#include <cstring>

namespace {

#ifdef Q_OS_WIN
const char *const iniLineEnd = "\r\n";
constexpr Qt::CaseSensitivity iniKeyCase = Qt::CaseInsensitive;
#else
const char *const iniLineEnd = "\n";
constexpr Qt::CaseSensitivity iniKeyCase = Qt::CaseSensitive;
#endif

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}

// ---- writing ----

void appendEscapedKey(QByteArray &out, QStringView key)
{
    static const char digits[] = "0123456789ABCDEF";
    for (const QChar qc : key) {
        const char16_t c = qc.unicode();
        if (c == u'/') {
            out += '\\';
        } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                   (c >= u'0' && c <= u'9') || c == u'_' || c == u'-' || c == u'.') {
            out += char(c);
        } else if (c <= 0xFF) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += digits[(c >> shift) & 0xF];
        }
    }
}

// A value as text: "\x" escapes where Qt puts them (and, after one, before a hex digit that
// would otherwise join it), quotes around text holding ';', ',' or '=' or with a space at
// either end. The byte forms ("@ByteArray(", "@Variant(", "@DateTime(") keep each character as
// one byte; all other text is UTF-8.
void appendEscapedText(QByteArray &out, const QString &text)
{
    const bool asBytes = text.startsWith(QLatin1String("@ByteArray(")) ||
                         text.startsWith(QLatin1String("@Variant(")) ||
                         text.startsWith(QLatin1String("@DateTime("));
    const qsizetype start = out.size();
    bool quote = false;
    bool hexFollows = false;
    qsizetype runStart = -1; // a run of characters that go out as UTF-8
    // A lone surrogate goes out as U+FFFD, as Qt's own writer has it (toUtf8 would write "?").
    const auto endRun = [&](qsizetype at) {
        if (runStart >= 0) {
            QStringEncoder utf8(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
            out += QByteArray(utf8(QStringView(text).mid(runStart, at - runStart)));
        }
        runStart = -1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u';' || c == u',' || c == u'=')
            quote = true;
        if (hexFollows && isHexDigit(c)) {
            endRun(i);
            out += "\\x" + QByteArray::number(uint(c), 16);
            continue;
        }
        hexFollows = false;
        const char *named = nullptr;
        switch (c) {
        case u'\0':
            named = "\\0";
            hexFollows = true;
            break;
        case u'\a':
            named = "\\a";
            break;
        case u'\b':
            named = "\\b";
            break;
        case u'\f':
            named = "\\f";
            break;
        case u'\n':
            named = "\\n";
            break;
        case u'\r':
            named = "\\r";
            break;
        case u'\t':
            named = "\\t";
            break;
        case u'\v':
            named = "\\v";
            break;
        case u'"':
            named = "\\\"";
            break;
        case u'\\':
            named = "\\\\";
            break;
        default:
            break;
        }
        if (named) {
            endRun(i);
            out += named;
        } else if (c <= 0x1F || (c >= 0x7F && asBytes)) {
            endRun(i);
            out += "\\x" + QByteArray::number(uint(c), 16);
            hexFollows = true;
        } else if (asBytes || c < 0x80) {
            endRun(i);
            out += char(c);
        } else if (runStart < 0) {
            runStart = i;
        }
    }
    endRun(text.size());
    if (quote || (start < out.size() && (out.at(start) == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

QString textOf(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray:
        return QLatin1String("@ByteArray(") + QLatin1String(value.toByteArray()) + u')';
    case QMetaType::QKeySequence:
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        QString text = value.toString();
        if (text.contains(QChar::Null))
            return QLatin1String("@String(") + text + u')';
        if (text.startsWith(u'@'))
            text.prepend(u'@');
        return text;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return QStringLiteral("@Rect(%1 %2 %3 %4)")
            .arg(r.x())
            .arg(r.y())
            .arg(r.width())
            .arg(r.height());
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        return QStringLiteral("@Size(%1 %2)").arg(s.width()).arg(s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        return QStringLiteral("@Point(%1 %2)").arg(p.x()).arg(p.y());
    }
    default:
        break;
    }
    const bool dateTime = value.metaType().id() == QMetaType::QDateTime;
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
        stream << value;
    }
    return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QLatin1String(bytes) + u')';
}

void appendValue(QByteArray &out, const QVariant &value)
{
    const int type = value.metaType().id();
    // A one-element list reads back as a plain value, so it is kept whole as a variant.
    const bool asList = type == QMetaType::QStringList ||
                        (type == QMetaType::QVariantList && value.toList().size() != 1);
    if (!asList) {
        appendEscapedText(out, textOf(value));
        return;
    }
    const QVariantList items = value.toList();
    if (items.isEmpty()) {
        out += "@Invalid()";
        return;
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ", ";
        appendEscapedText(out, textOf(items.at(i)));
    }
}

// Qt 6.4 writes the sections in the order of their names (the top level first), and the keys of
// each in the order of theirs.
QByteArray serialiseMap(const QSettings::SettingsMap &map)
{
    QMap<QString, QMap<QString, QVariant>> sections;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const qsizetype slash = it.key().indexOf(u'/');
        if (slash < 0)
            sections[QString()].insert(it.key(), it.value());
        else
            sections[it.key().left(slash)].insert(it.key().mid(slash + 1), it.value());
    }
    QByteArray out;
    bool first = true;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        QByteArray header;
        appendEscapedKey(header, section.key());
        if (header.isEmpty())
            header = "[General]";
        else if (header.compare("general", Qt::CaseInsensitive) == 0)
            header = "[%General]";
        else
            header = '[' + header + ']';
        if (!first)
            out += iniLineEnd;
        first = false;
        out += header + iniLineEnd;
        for (auto key = section->cbegin(); key != section->cend(); ++key) {
            appendEscapedKey(out, key.key());
            out += '=';
            appendValue(out, key.value());
            out += iniLineEnd;
        }
    }
    return out;
}

// ---- reading ----

bool isIniSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isIniSpecial(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

// The next logical line from pos on: leading blanks and whole comment lines skipped, a line break
// inside quotes or after a backslash kept in the line, a ';' outside quotes ending it. equals is
// the first '=' outside quotes (in data), or -1.
bool nextLine(QByteArrayView data, qsizetype &pos, qsizetype &start, qsizetype &length,
              qsizetype &equals)
{
    const qsizetype size = data.size();
    equals = -1;
    start = pos;
    while (start < size && isIniSpace(data.at(start)))
        ++start;
    bool quoted = false;
    qsizetype i = start;
    while (i < size) {
        const char c = data.at(i++);
        if (!isIniSpecial(c))
            continue;
        if (c == '=') {
            if (!quoted && equals < 0)
                equals = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!quoted) {
                --i;
                break;
            }
        } else if (c == '\\') {
            if (i < size) {
                const char escaped = data.at(i++);
                if (i < size) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            quoted = !quoted;
        } else if (i == start + 1) { // ';' opening a comment line
            while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                ++i;
            while (i < size && isIniSpace(data.at(i)))
                ++i;
            start = i;
        } else if (!quoted) {
            --i;
            break;
        }
    }
    pos = i;
    length = i - start;
    return length > 0;
}

QString unescapedKey(QByteArrayView raw)
{
    const QString decoded = QString::fromUtf8(raw);
    QString key;
    key.reserve(decoded.size());
    qsizetype i = 0;
    while (i < decoded.size()) {
        const QChar c = decoded.at(i);
        if (c == u'\\') {
            key += u'/';
            ++i;
            continue;
        }
        if (c != u'%' || i == decoded.size() - 1) {
            key += c;
            ++i;
            continue;
        }
        const bool wide = decoded.at(i + 1) == u'U';
        const qsizetype digitsAt = i + (wide ? 2 : 1);
        const int digits = wide ? 4 : 2;
        bool ok = false;
        const ushort code = digitsAt + digits <= decoded.size()
                                ? QStringView(decoded).mid(digitsAt, digits).toUShort(&ok, 16)
                                : 0;
        if (!ok) {
            key += u'%';
            ++i;
            continue;
        }
        key += QChar(code);
        i = digitsAt + digits;
    }
    return key;
}

void chopTrailingBlanks(QString &text, qsizetype limit)
{
    while (text.size() > limit && (text.back() == u' ' || text.back() == u'\t'))
        text.chop(1);
}

// A raw value: true when it is a list (an unquoted ','), with its items in list; otherwise the
// one text in text. Quotes group, backslash escapes as Qt reads them, blanks around unquoted
// items dropped.
bool unescapedValue(QByteArrayView raw, QString &text, QStringList &list)
{
    enum class State { SkipBlanks, Normal, Hex, Octal, End };
    bool isList = false;
    bool inQuotes = false;
    bool quotedItem = false;
    char16_t code = 0;
    qsizetype chopLimit = 0;
    qsizetype i = 0;
    const qsizetype size = raw.size();
    State state = State::SkipBlanks;
    bool chopAtEnd = false;
    // One decoder for the whole value, as Qt's own reader has: a U+FEFF at the value's start is
    // taken for a byte order mark and dropped, one after an escape or a quote is text.
    QStringDecoder utf8(QStringDecoder::Utf8);
    while (state != State::End) {
        switch (state) {
        case State::SkipBlanks:
            while (i < size && (raw.at(i) == ' ' || raw.at(i) == '\t'))
                ++i;
            state = State::Normal;
            chopLimit = text.size();
            break;
        case State::Normal: {
            if (i >= size) {
                chopAtEnd = !quotedItem;
                state = State::End;
                break;
            }
            const char c = raw.at(i);
            if (c == '\\') {
                ++i;
                if (i >= size) {
                    state = State::End;
                    break;
                }
                const char e = raw.at(i++);
                const char *const named = "abfnrtv\"?'\\";
                const char *const meant = "\a\b\f\n\r\t\v\"?'\\";
                if (const char *at = e ? std::strchr(named, e) : nullptr) {
                    text += QLatin1Char(meant[at - named]);
                    chopLimit = text.size();
                    break;
                }
                if (e == 'x') {
                    code = 0;
                    if (i >= size) {
                        state = State::End;
                        break;
                    }
                    if (hexValue(raw.at(i)) >= 0) {
                        state = State::Hex;
                        break;
                    }
                } else if (isOctalDigit(e)) {
                    code = char16_t(e - '0');
                    state = State::Octal;
                    break;
                } else if (e == '\n' || e == '\r') {
                    if (i < size) {
                        const char next = raw.at(i);
                        if ((next == '\n' || next == '\r') && next != e)
                            ++i;
                    }
                }
                chopLimit = text.size();
            } else if (c == '"') {
                ++i;
                quotedItem = true;
                inQuotes = !inQuotes;
                if (!inQuotes)
                    state = State::SkipBlanks;
            } else if (c == ',' && !inQuotes) {
                if (!quotedItem)
                    chopTrailingBlanks(text, chopLimit);
                if (!isList) {
                    isList = true;
                    list.clear();
                }
                list.append(text);
                text.clear();
                quotedItem = false;
                ++i;
                state = State::SkipBlanks;
            } else {
                qsizetype j = i + 1;
                while (j < size && raw.at(j) != '\\' && raw.at(j) != '"' && raw.at(j) != ',')
                    ++j;
                text += utf8(raw.sliced(i, j - i));
                i = j;
            }
            break;
        }
        case State::Hex:
        case State::Octal: {
            const bool hex = state == State::Hex;
            const int digit = i < size ? (hex ? hexValue(raw.at(i))
                                              : (isOctalDigit(raw.at(i)) ? raw.at(i) - '0' : -1))
                                       : -1;
            if (digit >= 0) {
                code = char16_t((code << (hex ? 4 : 3)) + digit);
                ++i;
                break;
            }
            text += QChar(code);
            state = i < size ? State::Normal : State::End;
            chopLimit = text.size();
            break;
        }
        case State::End:
            break;
        }
    }
    if (chopAtEnd)
        chopTrailingBlanks(text, chopLimit);
    if (isList)
        list.append(text);
    return isList;
}

// Whether a streamed value can be decoded without asking for more memory than its bytes could
// fill. QDataStream reserves room for a container's element count before reading the elements,
// so a count of billions in a few bytes of a settings file would ask for gigabytes and end the
// program; lists nested thousands deep would overflow its stack. Counts are checked against the
// bytes left and nesting is bounded.
bool decodable(QDataStream &in, int depth)
{
    QIODevice *device = in.device();
    const qint64 start = device->pos();
    quint32 type = 0;
    in >> type;
    if (in.version() >= QDataStream::Qt_4_2) {
        qint8 isNull = 0;
        in >> isNull;
    }
    if (in.status() != QDataStream::Ok)
        return false;
    const bool oldIds = in.version() < QDataStream::Qt_5_0;
    const bool beforeQt6 = in.version() < QDataStream::Qt_6_0;
    // A type without a number in the stream's version (char16_t in Qt 4's) comes by its name.
    if ((oldIds && type == 127) || (beforeQt6 && type == 1024) || type == QMetaType::User) {
        QByteArray name;
        in >> name;
        if (in.status() != QDataStream::Ok)
            return false;
        type = quint32(QMetaType::fromName(name).id());
        if (type == QMetaType::UnknownType)
            return false;
    } else if (beforeQt6 && type >= 64 && type < 128) {
        return false; // GUI and widget types before Qt 6
    }
    // Types of the GUI and widget libraries, those registered at run time, and the easing curve:
    // their stream forms hold counts too (polygons, gradient stops, curve points, any list), and
    // no setting of this program has one.
    if (type == QMetaType::QEasingCurve || type >= 0x1000)
        return false;
    const auto count = [&](qint64 smallestElement, quint32 *n) {
        in >> *n;
        return in.status() == QDataStream::Ok && *n <= device->bytesAvailable() / smallestElement;
    };
    quint32 n = 0;
    switch (type) {
    case QMetaType::QVariantList:
        if (depth >= 32 || !count(4, &n))
            return false;
        for (quint32 i = 0; i < n; ++i) {
            if (!decodable(in, depth + 1))
                return false;
        }
        return true;
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        if (depth >= 32 || !count(8, &n))
            return false;
        for (quint32 i = 0; i < n; ++i) {
            QString key;
            in >> key;
            if (in.status() != QDataStream::Ok || !decodable(in, depth + 1))
                return false;
        }
        return true;
    case QMetaType::QStringList:
    case QMetaType::QByteArrayList:
        return count(4, &n);
    default:
        break;
    }
    // Nothing else reserves by a count: a value of its own is decoded as it stands, one inside
    // a container is decoded here to step over it.
    if (depth == 0)
        return true;
    device->seek(start);
    QVariant value;
    in >> value;
    return in.status() == QDataStream::Ok;
}

QVariant variantOf(const QString &text)
{
    if (!text.startsWith(u'@'))
        return text;
    if (text.endsWith(u')')) {
        const auto numbers = [&text](qsizetype open) {
            const QStringList parts = text.mid(open + 1, text.size() - open - 2).split(u' ');
            QList<int> values;
            for (const QString &part : parts)
                values.append(part.toInt());
            return values;
        };
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return QStringView(text).sliced(11).chopped(1).toLatin1();
        if (text.startsWith(QLatin1String("@String(")))
            return QStringView(text).sliced(8).chopped(1).toString();
        if (text.startsWith(QLatin1String("@Variant(")) ||
            text.startsWith(QLatin1String("@DateTime("))) {
            const bool dateTime = text.at(1) == u'D';
            QByteArray bytes = QStringView(text).sliced(dateTime ? 10 : 9).toLatin1();
            QDataStream stream(&bytes, QIODevice::ReadOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            if (!decodable(stream, 0))
                return QVariant();
            stream.device()->seek(0);
            QVariant value;
            stream >> value;
            return value;
        }
        if (text.startsWith(QLatin1String("@Rect("))) {
            const QList<int> v = numbers(5);
            if (v.size() == 4)
                return QRect(v[0], v[1], v[2], v[3]);
        } else if (text.startsWith(QLatin1String("@Size("))) {
            const QList<int> v = numbers(5);
            if (v.size() == 2)
                return QSize(v[0], v[1]);
        } else if (text.startsWith(QLatin1String("@Point("))) {
            const QList<int> v = numbers(6);
            if (v.size() == 2)
                return QPoint(v[0], v[1]);
        } else if (text == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    if (text.startsWith(QLatin1String("@@")))
        return text.mid(1);
    return text;
}

QVariant listVariantOf(const QStringList &items)
{
    QStringList plain = items;
    for (QString &item : plain) {
        if (!item.startsWith(u'@'))
            continue;
        if (item.size() < 2 || item.at(1) != u'@') {
            QVariantList values;
            values.reserve(items.size());
            for (const QString &each : items)
                values.append(variantOf(each));
            return values;
        }
        item.remove(0, 1);
    }
    return plain;
}

bool parseMap(QByteArrayView data, QSettings::SettingsMap &map)
{
    if (data.startsWith("\xef\xbb\xbf"))
        data = data.sliced(3);
    QString prefix;
    bool ok = true;
    qsizetype pos = 0, start = 0, length = 0, equals = -1;
    while (nextLine(data, pos, start, length, equals)) {
        const QByteArrayView line = data.sliced(start, length);
        if (line.startsWith('[')) {
            qsizetype close = line.indexOf(']');
            if (close < 0) {
                ok = false;
                close = line.size();
            }
            const QByteArrayView name = line.first(close).sliced(1).trimmed();
            if (name.compare("general", Qt::CaseInsensitive) == 0) {
                prefix.clear();
            } else if (name.compare("%general", Qt::CaseInsensitive) == 0) {
                prefix = QString::fromLatin1(name.sliced(1)) + u'/';
            } else {
                prefix = unescapedKey(name) + u'/';
            }
        } else if (equals < 0) {
            if (!line.startsWith(';'))
                ok = false;
        } else {
            const qsizetype at = equals - start;
            const QString key = prefix + unescapedKey(line.first(at).trimmed());
            QString text;
            QStringList list;
            const bool isList = unescapedValue(line.sliced(at + 1), text, list);
            map.insert(key, isList ? listVariantOf(list) : variantOf(text));
        }
    }
    return ok;
}

QString fileNameOf(QIODevice &device)
{
    const auto *file = qobject_cast<QFileDevice *>(&device);
    return file ? file->fileName() : QString();
}

QMutex refusedMutex;
// The settings files refused as too large: never replaced by the keys this run knows.
QSet<QString> refusedFiles;

QString tooLargeText()
{
    return QStringLiteral("the file is larger than %1 bytes, so it was not read and is kept as "
                          "it is")
        .arg(CheckedIniFormat::maxFileBytes);
}

// The writer's side of the limit: a file it wrote is always one it reads back.
QString tooLargeToWriteText(qsizetype size)
{
    return QStringLiteral("the settings would take %1 bytes, more than the %2 that are read back, "
                          "so the file is kept as it is")
        .arg(size)
        .arg(CheckedIniFormat::maxFileBytes);
}

bool readSettings(QIODevice &device, QSettings::SettingsMap &map)
{
    // One byte past the limit tells a file that is too large, without reading the rest.
    const QByteArray data = device.read(CheckedIniFormat::maxFileBytes + 1);
    const QString fileName = fileNameOf(device);
    if (data.size() <= CheckedIniFormat::maxFileBytes) {
        {
            const QMutexLocker lock(&refusedMutex);
            refusedFiles.remove(fileName);
        }
        // QSettings drops every key of a custom format that reports an error, and its next save
        // would leave only the keys set since; Qt's own format keeps the keys it could read.
        if (!parseMap(data, map))
            qWarning().noquote() << "Settings: lines of" << fileName
                                 << "that are no key, value or section are passed over";
        return true;
    }
    {
        const QMutexLocker lock(&refusedMutex);
        refusedFiles.insert(fileName);
    }
    emit CheckedIniFormat::instance()->writeFailed(fileName, tooLargeText());
    return false;
}

bool writeSettings(QIODevice &device, const QSettings::SettingsMap &map)
{
    // QSettings writes the keys it read and those set since: for a refused file that would be
    // only the latter.
    bool refused = false;
    {
        const QMutexLocker lock(&refusedMutex);
        refused = refusedFiles.contains(fileNameOf(device));
    }
    if (refused) {
        emit CheckedIniFormat::instance()->writeFailed(fileNameOf(device), tooLargeText());
        return false;
    }
    const QByteArray text = serialiseMap(map);
    // Keys are written back escaped and values quoted, so a file read at the limit can come out
    // larger than it was read.
    if (text.size() > CheckedIniFormat::maxFileBytes) {
        emit CheckedIniFormat::instance()->writeFailed(fileNameOf(device),
                                                       tooLargeToWriteText(text.size()));
        return false;
    }
    bool written = device.write(text) == text.size();
    // Flushed and checked here: QSettings commits the save file after this returns, and a
    // commit that still had to write would not notice the disk being full.
    if (auto *file = qobject_cast<QFileDevice *>(&device); written && file)
        written = file->flush() && file->error() == QFileDevice::NoError;
    if (written)
        return true;
    QString reason;
    if (auto *file = qobject_cast<QFileDevice *>(&device))
        reason = writeFailureReason(*file);
    if (reason.isEmpty())
        reason = QStringLiteral("the file could not be written");
    emit CheckedIniFormat::instance()->writeFailed(fileNameOf(device), reason);
    return false;
}

} // namespace

QSettings::Format CheckedIniFormat::format()
{
    static const QSettings::Format registered =
        QSettings::registerFormat(QStringLiteral("ini"), readSettings, writeSettings, iniKeyCase);
    return registered;
}

void CheckedIniFormat::install()
{
    QSettings::setDefaultFormat(format());
}

CheckedIniFormat *CheckedIniFormat::instance()
{
    static CheckedIniFormat *const shared = new CheckedIniFormat;
    return shared;
}

QByteArray CheckedIniFormat::serialise(const QSettings::SettingsMap &map)
{
    return serialiseMap(map);
}

bool CheckedIniFormat::parse(QByteArrayView data, QSettings::SettingsMap &map)
{
    return parseMap(data, map);
}
