/*
 * Checks and reduces names so that they can serve as file names directly inside one folder. The
 * character rule is shared by the check and the reduction, so both refuse the same characters.
 */
#include "LocalFileName.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool isUnsafeNameCharacter(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7F || c == u'/' || c == u'\\' || c == u':';
}

} // namespace

bool isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (isUnsafeNameCharacter(c))
            return false;
    }
    return true;
}

QString reducedFileName(const QString &name)
{
    // Without a separator cut is -1 and the whole name is kept; "a/b:c.bin" becomes "b_c.bin", and
    // "a/" becomes empty.
    const qsizetype cut = qMax(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    QString base = name.mid(cut + 1);
    for (QChar &c : base) {
        if (isUnsafeNameCharacter(c))
            c = u'_';
    }
    base = base.trimmed();
    if (base == QLatin1String(".") || base == QLatin1String(".."))
        return {};
    return base;
}

bool fileNameStaysInFolder(const QString &folder, const QString &name)
{
    if (!isPlainFileName(name))
        return false;
    const QString root = QDir::cleanPath(QDir(folder).absolutePath());
    const QString joined = QDir::cleanPath(QDir(root).filePath(name));
    return QFileInfo(joined).absolutePath() == root;
}
