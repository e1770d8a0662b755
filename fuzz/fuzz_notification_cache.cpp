// The notification cache file: any content loads (what cannot be read is dropped) into at most
// 200 items with one item per key, and what was loaded is saved so that the next start shows the
// same items.
#include "FuzzSupport.h"

#include "NotificationCenter.h"

#include <QSet>

#include <cstdint>

namespace {

QStringList shown(const NotificationCenter &center)
{
    QStringList keys;
    for (const Notification &item : center.visibleItems())
        keys << item.key();
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCore();
    FuzzSupport::ownDataFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = NotificationCenter::cachePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    FuzzSupport::writeFile(path, reinterpret_cast<const char *>(data), qint64(size));
    NotificationCenter center(QStringLiteral("2.0.00"), nullptr);
    const QStringList keys = shown(center);
    FUZZ_CHECK(keys.size() <= 200, QString::number(keys.size()));
    FUZZ_CHECK(QSet<QString>(keys.cbegin(), keys.cend()).size() == keys.size(), keys.join(u' '));
    FUZZ_CHECK(center.unreadCount() <= keys.size(), QString());

    // Marking everything read saves the cache; the next start shows the same items, all read.
    center.markAllRead();
    if (keys.isEmpty())
        return 0;
    NotificationCenter restarted(QStringLiteral("2.0.00"), nullptr);
    QStringList again = shown(restarted);
    QStringList before = keys;
    again.sort();
    before.sort();
    FUZZ_CHECK(again == before, keys.join(u' ') + QStringLiteral("\n===\n") + again.join(u' '));
    FUZZ_CHECK(restarted.unreadCount() == 0, QString());
    return 0;
}
