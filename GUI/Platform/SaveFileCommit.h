#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QFileDevice;
class QSaveFile;
class QTextStream;

// Every file the program saves is committed here. QSaveFile::commit() (Qt 6.4) can report success
// while what was written still sits in the device's buffer, and then puts an empty file in place
// of the old one when the disk is full. So the buffer is flushed and checked first; on any failure
// the temporary file is dropped, the old file stays as it was and *error says why.

// Commits an open save file; false (with the reason) when anything written did not reach the disk.
bool commitSaveFile(QSaveFile &file, QString *error = nullptr);
// The same for a file written through a text stream, which is flushed into the file first.
bool commitSaveFile(QTextStream &out, QSaveFile &file, QString *error = nullptr);
// Replaces the file at path with data in one step.
bool saveFileContents(const QString &path, const QByteArray &data, QString *error = nullptr);
// Adds data at the end of the file at path (a log), made with headWhenEmpty first when it is new
// or empty. Opened as the counted reader opens, never waiting past deadlineMs, or once cancelled,
// for a pipe that nothing reads or that takes nothing more; data that did not all go into a
// regular file is taken out again. False with the reason.
bool appendToFile(const QString &path, const QByteArray &data, QString *error = nullptr,
                  const QByteArray &headWhenEmpty = {}, int deadlineMs = 2000,
                  const std::function<bool()> &cancelled = {});
// Why writing to a file failed, in the system's words. A write that stopped part way (the disk
// filled up during it) leaves Qt without the reason ("Unknown error"); this then writes once more
// to get it, so it is only for a file whose content is dropped anyway. Empty when none is known.
QString writeFailureReason(QFileDevice &file);
