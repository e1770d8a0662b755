// The node configuration (.ini) reader and writer: every entry a node could take (a hexadecimal
// address and value, as the import requires) is written so that it reads back the same, and a
// second write changes nothing more.
#include "FuzzSupport.h"

#include "IniManager.h"

#include <cstdint>

namespace {

// The import's rule: hexadecimal digits only (the address may carry "0x"), within limit.
bool readHex(QString text, quint32 limit, bool prefixAllowed)
{
    text = text.trimmed();
    if (prefixAllowed && text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text = text.mid(2);
    if (text.isEmpty())
        return false;
    quint64 value = 0;
    for (QChar c : text) {
        const int d = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
        if (d < 0 || c.unicode() > 0x7F)
            return false;
        value = value * 16 + quint64(d);
        if (value > limit)
            return false;
    }
    return true;
}

QList<IniManager::IniEntry> importable(const QList<IniManager::IniEntry> &entries)
{
    QList<IniManager::IniEntry> out;
    for (const IniManager::IniEntry &e : entries) {
        // A label with "=" cannot be told from the line's own "=" (configparser splits it too).
        if (readHex(e.address, 0xFFFF, true) && readHex(e.value, 0xFFFFFFFFu, false) &&
            !e.label.contains(u'='))
            out << e;
    }
    return out;
}

QStringList lines(const QList<IniManager::IniEntry> &entries)
{
    QStringList out;
    for (const IniManager::IniEntry &e : entries)
        out << QStringList{e.label, e.address, e.value, QString::number(e.bits), e.format}.join(
            u'\x1F');
    out.sort();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzSupport::writeScratch(QStringLiteral("in.ini"), data, size);
    const QList<IniManager::IniEntry> first = importable(IniManager::readFile(path));
    if (first.isEmpty())
        return 0;
    const QString once = FuzzSupport::scratchFolder() + QStringLiteral("/once.ini");
    const QString twice = FuzzSupport::scratchFolder() + QStringLiteral("/twice.ini");
    FUZZ_CHECK(IniManager::writeFile(once, first), QString());
    const QList<IniManager::IniEntry> second = importable(IniManager::readFile(once));
    FUZZ_CHECK(second.size() == first.size(),
               lines(first).join(u'\n') + QStringLiteral("\n===\n") + lines(second).join(u'\n'));
    FUZZ_CHECK(IniManager::writeFile(twice, second), QString());
    const QList<IniManager::IniEntry> third = importable(IniManager::readFile(twice));
    FUZZ_CHECK(lines(second) == lines(third),
               lines(second).join(u'\n') + QStringLiteral("\n===\n") + lines(third).join(u'\n'));
    return 0;
}
