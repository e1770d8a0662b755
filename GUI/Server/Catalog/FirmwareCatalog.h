#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <string>

// Firmware files of the maker's server for a node's hardware.
namespace FirmwareCatalog {

// What firmware to look for; -1 in fwMajor, fwMinor and build means unknown.
struct Target
{
    quint16 hwType = 0;
    quint8 hwRevision = 0;
    int fwMajor = -1;
    int fwMinor = -1;
    qint64 build = -1;

    // A firmware word of 0 or 0xFFFFFFFF counts as no firmware information.
    static Target fromInfo(quint32 hwInfo, quint32 fwInfo, qint64 build);
    QString fwText() const;
    QString hwText() const;
};

// One firmware file of a server list; the numbers are valid only when parsed.
struct FirmwareFile
{
    QString fileName;
    QString path;
    qint64 size = -1;
    QString listName;
    bool parsed = false;
    quint16 hwType = 0;
    quint8 hwRevision = 0;
    int fw = 0;
    int rev = 0;
    qint64 build = 0;

    QString versionText() const;
    // -1, 0 or 1: this file's firmware is older than, equal to or newer than the target's.
    int compareTo(const Target &target) const;
};

struct SearchResult
{
    QString error;
    bool noListForHardware = false;
    QList<FirmwareFile> files; // newest first
};

struct DownloadResult
{
    QString error;
    QString localPath; // forward slashes
};

QString listNameFor(quint16 hwType);
// The firmware naming scheme, case-insensitive, on the trimmed name.
QString fileNamePattern();
std::optional<FirmwareFile> parseFileName(const QString &name);
QString formatVersion(int major, int minor, qint64 build);
// True when the name is a plain file name of the scheme, one that a download accepts.
bool isDownloadableName(const QString &name);
// The local file a listed file is stored as, or empty with the reason in error when the name is
// no plain file name of the scheme or would leave the list's folder.
QString localPathFor(const FirmwareFile &file, const QString &folder, QString *error);

// Blocking; for background threads.
SearchResult search(const Target &target, const std::string &accessToken);
DownloadResult download(const FirmwareFile &file, const std::string &accessToken);

} // namespace FirmwareCatalog
