#include "SaveFileCommit.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace {

bool dropSaveFile(QSaveFile &file, const QString &reason, QString *error)
{
    if (error)
        *error = reason.isEmpty() ? QStringLiteral("the file could not be written") : reason;
    if (file.isOpen()) {
        file.cancelWriting();
        file.commit(); // removes the temporary file
    }
    return false;
}

} // namespace

bool commitSaveFile(QSaveFile &file, QString *error)
{
    if (!file.isOpen())
        return dropSaveFile(file, file.errorString(), error);
    // The reason is taken before cancelling, which replaces it.
    if (!file.flush() || file.error() != QFileDevice::NoError)
        return dropSaveFile(file, writeFailureReason(file), error);
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool commitSaveFile(QTextStream &out, QSaveFile &file, QString *error)
{
    out.flush();
    if (out.status() != QTextStream::Ok)
        return dropSaveFile(file, writeFailureReason(file), error);
    return commitSaveFile(file, error);
}

bool saveFileContents(const QString &path, const QByteArray &data, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return dropSaveFile(file, file.errorString(), error);
    if (file.write(data) != data.size())
        return dropSaveFile(file, writeFailureReason(file), error);
    return commitSaveFile(file, error);
}

QString writeFailureReason(QFileDevice &file)
{
    static const QString unknown = QFile().errorString();
    if (file.isOpen() && file.errorString() == unknown) {
        if (file.flush() && file.write(" ", 1) == 1)
            file.flush();
    }
    return file.errorString() == unknown ? QString() : file.errorString();
}
