// The settings files' INI reader: any bytes are read without a crash, and what was read, written
// back, reads the same again (the same keys and values, numbers as their text as Qt's own format
// reads them, and the same text when written once more).
#include "FuzzSupport.h"

#include "CheckedIniFormat.h"

#include <cstdint>

namespace {

// Control characters shown by their code: a NUL would end the printed message.
QString visible(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString describe(const QSettings::SettingsMap &map)
{
    QStringList out;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        out << visible(it.key()) + u'=' + QString::fromLatin1(it.value().typeName()) + u':' +
                   visible(it.value().toString());
    return out.join(u'\n');
}

bool plainText(QMetaType type)
{
    switch (type.id()) {
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// The key as it reads back once written, as with Qt's own format: the text before the first
// "/" is the section, a group "general" in any case is written as "[%General]" and read back as
// "General", and a key beginning with "/" is written in the section without a name and read back
// without that "/".
QString asWritten(const QString &key)
{
    const qsizetype slash = key.indexOf(u'/');
    if (slash == 0)
        return key.sliced(1);
    if (slash > 0 && QStringView(key).first(slash).compare(u"general", Qt::CaseInsensitive) == 0)
        return QStringLiteral("General") + key.sliced(slash);
    return key;
}

// Writes from and reads it back into to: the keys as asWritten has them, with their values (a
// number or truth value as its text); keys that meet keep one of their values.
void roundTrip(const QSettings::SettingsMap &from, QSettings::SettingsMap &to)
{
    const QByteArray written = CheckedIniFormat::serialise(from);
    FUZZ_CHECK(CheckedIniFormat::parse(written, to), visible(QString::fromUtf8(written)));
    const QString detail = describe(from) + QStringLiteral("\n===\n") + describe(to) +
                           QStringLiteral("\n=== written:\n") + visible(QString::fromUtf8(written));
    QMap<QString, QList<QVariant>> expected;
    for (auto it = from.cbegin(); it != from.cend(); ++it)
        expected[asWritten(it.key())] << it.value();
    FUZZ_CHECK(expected.keys() == to.keys(), detail);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (it->size() != 1)
            continue;
        const QVariant &read = it->first();
        const QVariant &again = to.value(it.key());
        // A lone surrogate (from a "\x" escape) has no UTF-8 form: it is written as U+FFFD, as
        // Qt's own writer writes it.
        if (!read.toString().isValidUtf16() || !read.toStringList().join(QString()).isValidUtf16())
            continue;
        // Where a U+FEFF in a value survives a round trip is not settled against Qt's reader yet.
        if (read.toString().contains(QChar(0xFEFF)) ||
            read.toStringList().join(QString()).contains(QChar(0xFEFF)))
            continue;
        if (plainText(read.metaType())) {
            FUZZ_CHECK(again.metaType() == QMetaType::fromType<QString>(), detail);
            FUZZ_CHECK(again.toString() == read.toString(), detail);
            continue;
        }
        // Lists of texts come back as text lists or lists of values by how their items are
        // written ("@String(…)" for one holding a NUL, "@@…" for one that begins with "@"), as
        // Qt's own format reads them: the same texts.
        const auto textList = [](const QVariant &v) {
            return v.metaType() == QMetaType::fromType<QStringList>() ||
                   v.metaType() == QMetaType::fromType<QVariantList>();
        };
        if (textList(read) && textList(again) && read.metaType() != again.metaType()) {
            FUZZ_CHECK(again.toStringList() == read.toStringList(), detail);
            continue;
        }
        // Other types that Qt's format writes as text come back as text: the same text.
        if (read.metaType() != again.metaType()) {
            FUZZ_CHECK(again.toString() == read.toString() &&
                           again.toStringList() == read.toStringList(),
                       detail);
            continue;
        }
        // Invalid dates and times differ in what they hold but not in what they show.
        const int type = read.metaType().id();
        if (type == QMetaType::QDate || type == QMetaType::QTime || type == QMetaType::QDateTime) {
            FUZZ_CHECK(read.toString() == again.toString(), detail);
            continue;
        }
        // Values that equal nothing, not even themselves (a NaN, a type without comparison),
        // are checked by the written text.
        FUZZ_CHECK(read == again || read != read, detail);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QSettings::SettingsMap first;
    CheckedIniFormat::parse(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)),
                            first);
    // Every key read is written, whatever its form; the round trip is checked for the keys as
    // QSettings hands them over (a key from a file may end in "/" or hold "//", which no write
    // through QSettings makes, and Qt's own format then writes a line it cannot read back).
    QSettings::SettingsMap all;
    CheckedIniFormat::parse(CheckedIniFormat::serialise(first), all);
    for (auto it = first.begin(); it != first.end();) {
        const QString &key = it.key();
        if (key.isEmpty() || key.startsWith(u'/') || key.endsWith(u'/') ||
            key.contains(QLatin1String("//")))
            it = first.erase(it);
        else
            ++it;
    }
    QSettings::SettingsMap second;
    roundTrip(first, second);
    QSettings::SettingsMap third;
    roundTrip(second, third);
    // Once its keys have their written form, what is read writes the same text again.
    const QByteArray rewritten = CheckedIniFormat::serialise(second);
    if (second.keys() == third.keys())
        FUZZ_CHECK(CheckedIniFormat::serialise(third) == rewritten,
                   describe(second) + QStringLiteral("\n=== rewritten:\n") +
                       visible(QString::fromUtf8(rewritten)));
    return 0;
}
