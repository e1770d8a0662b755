#pragma once

#include <QByteArray>
#include <QObject>
#include <QSettings>
#include <QString>

// The settings files' INI format, read and written exactly as Qt's own IniFormat does (same
// file name, sections, escapes, lists and "@Variant" values), but committed through the checked
// save file: Qt 6.4's own writer commits like QSaveFile and can leave an empty or partial file on
// a full disk while reporting success. A failed write keeps the earlier file, sets the QSettings
// object's status to AccessError and is announced by writeFailed, which also reaches those who
// only used a short-lived QSettings object.
class CheckedIniFormat : public QObject
{
    Q_OBJECT

public:
    // A larger settings file is neither read nor replaced, and both are announced by writeFailed:
    // it is read on the window's thread, and one of this size, even of short keys only, reads
    // within a tenth of a second; the program stores a few kilobytes. Settings that would come
    // out larger are not written (the earlier file stays), and that is announced too.
    static constexpr qint64 maxFileBytes = 256 * 1024;

    // Registered on first use, from any thread.
    static QSettings::Format format();
    // Registers the format and makes it the default of QSettings objects built without one.
    static void install();
    // Announces the write failures; lives in the thread that first asked for it.
    static CheckedIniFormat *instance();

    // The INI text Qt would write for these keys, and the keys Qt would read from such text.
    static QByteArray serialise(const QSettings::SettingsMap &map);
    static bool parse(QByteArrayView data, QSettings::SettingsMap &map);

signals:
    // From the writing thread; fileName is the settings file, reason the system's words.
    void writeFailed(const QString &fileName, const QString &reason);

private:
    CheckedIniFormat() = default;
};
