#include "ExportText.h"

#include <QIODevice>
#include <QSaveFile>

bool writeExportText(QIODevice &device, const QString &text)
{
    QString crlf = text;
    crlf.replace(u'\n', QLatin1String("\r\n"));
    const QByteArray data = crlf.toUtf8();
    return device.write(data) == data.size();
}

bool saveExportText(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!writeExportText(file, text)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
