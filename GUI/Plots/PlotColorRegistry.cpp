/*
 * Maps a node and register key, joined into one string, to the picked colour; readers and writers
 * on different threads share the table.
 */
#include "PlotColorRegistry.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex &registryMutex()
{
    static QMutex mutex;
    return mutex;
}

QHash<QString, QColor> &registryColors()
{
    static QHash<QString, QColor> colors;
    return colors;
}

} // namespace

QString PlotColorRegistry::registryKey(quint8 nodeId, const QString &key)
{
    return QStringLiteral("%1:%2").arg(nodeId).arg(key);
}

QColor PlotColorRegistry::colorFor(quint8 nodeId, const QString &key)
{
    QMutexLocker lock(&registryMutex());
    // An unknown signal gives an invalid QColor, which PlotDataStore::setChannelLocked takes as
    // the cue for a palette colour.
    return registryColors().value(registryKey(nodeId, key));
}

void PlotColorRegistry::setColor(quint8 nodeId, const QString &key, const QColor &color)
{
    QMutexLocker lock(&registryMutex());
    registryColors().insert(registryKey(nodeId, key), color);
}
