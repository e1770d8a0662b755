/*
 * Turns export text into UTF-8 bytes with CR LF ends, for an open device or a file.
 */
#include "ExportText.h"

#include "SaveFileCommit.h"

#include <QIODevice>

namespace {

QByteArray exportBytes(const QString &text)
{
    QString crlf = text;
    // Expects bare line feeds: an existing CR LF would become CR CR LF.
    crlf.replace(u'\n', QLatin1String("\r\n"));
    return crlf.toUtf8();
}

} // namespace

bool writeExportText(QIODevice &device, const QString &text)
{
    const QByteArray data = exportBytes(text);
    return device.write(data) == data.size();
}

bool saveExportText(const QString &path, const QString &text, QString *error)
{
    return saveFileContents(path, exportBytes(text), error);
}
