/*
 * Finds firmware files on the gateway server that fit a node's hardware and fetches a chosen one
 * into the local data folder. search connects, walks the list named after the hardware type, keeps
 * the names that parse and match type and revision, and sorts them by version. download takes one
 * of those results, maps its name to a local path and reuses a whole copy or transfers the file.
 * The file name is the source of the version numbers, and the same name check guards both the
 * offer and the download.
 */
#include "FirmwareCatalog.h"

#include "FirmwareFileCheck.h"
#include "GatewayClient.h"
#include "GatewayListing.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <filesystem>
#include <limits>

namespace FirmwareCatalog {

namespace {

const QRegularExpression &namePattern()
{
    // Function-local static: compiled once, thread-safe.
    static const QRegularExpression pattern(fileNamePattern(),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// A number too large for T becomes 0 instead of wrapping: "fw3000000000" exceeds int and is read
// as firmware 0.
template<typename T> T numberOrZero(const QString &digits)
{
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, 10);
    if (!ok || value > qulonglong(std::numeric_limits<T>::max()))
        return 0;
    return T(value);
}

int compareNumbers(qint64 a, qint64 b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

// Splits the packed words. hwInfo 0x13890200 gives type 0x1389 = 5001 and revision 2, shown by
// hwText as "5001-02"; fwInfo 0x0001000A gives firmware 1.10. The low byte of hwInfo is not used.
Target Target::fromInfo(quint32 hwInfo, quint32 fwInfo, qint64 build)
{
    Target target;
    target.hwType = quint16(hwInfo >> 16);
    target.hwRevision = quint8((hwInfo >> 8) & 0xFF);
    // Without firmware information the build is dropped too, so all three numbers stay at -1
    // together.
    if (fwInfo != 0 && fwInfo != 0xFFFFFFFFu) {
        target.fwMajor = int(fwInfo >> 16);
        target.fwMinor = int(fwInfo & 0xFFFF);
        target.build = build;
    }
    return target;
}

QString Target::fwText() const
{
    return fwMajor < 0 ? QString() : formatVersion(fwMajor, fwMinor, build);
}

QString Target::hwText() const
{
    return QStringLiteral("%1-%2").arg(hwType).arg(hwRevision, 2, 10, QLatin1Char('0'));
}

QString FirmwareFile::versionText() const
{
    return parsed ? formatVersion(fw, rev, build) : fileName;
}

// Compares firmware, then revision, then build; the first difference decides. A target with
// unknown firmware makes every file count as newer, and an unknown target build makes equal
// firmware and revision count as equal.
int FirmwareFile::compareTo(const Target &target) const
{
    if (target.fwMajor < 0)
        return 1;
    if (const int c = compareNumbers(fw, target.fwMajor))
        return c;
    if (const int c = compareNumbers(rev, target.fwMinor))
        return c;
    return target.build >= 0 ? compareNumbers(build, target.build) : 0;
}

QString listNameFor(quint16 hwType)
{
    return QStringLiteral("vlm_%1_firmware").arg(hwType);
}

// "500102 - fw1 rev10 build123_test.vlm" gives type 5001, revision 02, firmware 1, revision 10 and
// build 123. Extra text after the build must begin with a space, an underscore or a hyphen.
// parseFileName reads the groups by number, so a new group must not shift the first five.
QString fileNamePattern()
{
    return QStringLiteral(
        "^(\\d{4})(\\d{2})\\s*-\\s*fw(\\d+)\\s*rev(\\d+)\\s*build(\\d+)(?:[\\s_-].*)?\\.(vlm|hex|bin)$");
}

std::optional<FirmwareFile> parseFileName(const QString &name)
{
    const QRegularExpressionMatch match = namePattern().match(name.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    FirmwareFile file;
    // The name is kept as listed; only the match uses the trimmed form.
    file.fileName = name;
    file.parsed = true;
    file.hwType = numberOrZero<quint16>(match.captured(1));
    file.hwRevision = numberOrZero<quint8>(match.captured(2));
    file.fw = numberOrZero<int>(match.captured(3));
    file.rev = numberOrZero<int>(match.captured(4));
    file.build = numberOrZero<qint64>(match.captured(5));
    return file;
}

// The minor number has at least two digits, so 1 and 5 give "1.05". A negative build is left out,
// while build 0 is shown.
QString formatVersion(int major, int minor, qint64 build)
{
    QString text = QStringLiteral("%1.%2").arg(major).arg(minor, 2, 10, QLatin1Char('0'));
    if (build >= 0)
        text += QStringLiteral(" build %1").arg(build);
    return text;
}

bool isDownloadableName(const QString &name)
{
    // The name comes from the server: it is never allowed to pick a path.
    const bool hostile =
        name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        std::any_of(name.begin(), name.end(), [](QChar c) {
            return c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 ||
                   c.unicode() == 0x7F;
        });
    // Both tests are needed: the naming scheme allows free text after the build, which could
    // otherwise hold separators.
    return !hostile && parseFileName(name).has_value();
}

// error must point to a string, as it is written without a check on refusal. download relies on
// the text being set whenever the result is empty.
QString localPathFor(const FirmwareFile &file, const QString &folder, QString *error)
{
    const QString name = file.fileName;
    if (!isDownloadableName(name)) {
        *error = QStringLiteral("refused file name '%1' from the server").arg(name);
        return QString();
    }
    const QString root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString local = QDir::cleanPath(root + QLatin1Char('/') + name);
    // Second barrier after the name check: the parent of the cleaned path must be exactly the
    // folder. Both sides went through cleanPath, so they can be compared as text.
    if (QFileInfo(local).absolutePath() != root) {
        *error = QStringLiteral("refused file name '%1' from the server").arg(name);
        return QString();
    }
    return local;
}

// A failure leaves files empty and puts the reason in error. An empty list with an empty error
// means that the server answered but has nothing for this hardware.
SearchResult search(const Target &target, const std::string &accessToken)
{
    SearchResult result;
    const QString list = listNameFor(target.hwType);
    std::string connectError;
    std::unique_ptr<GatewayClient> client = GatewayClient::connect(accessToken, &connectError);
    if (!client) {
        result.error = QString::fromStdString(connectError);
        return result;
    }
    // A name the download would refuse is never offered.
    const auto filter = [&target](const QString &name) {
        const std::optional<FirmwareFile> file = parseFileName(name);
        return file && isDownloadableName(name) && file->hwType == target.hwType &&
               file->hwRevision == target.hwRevision;
    };
    const GatewayListing walk = walkGatewayList(*client, list.toStdString(), filter, 200, 8);
    if (!walk.error.isEmpty()) {
        result.error = walk.error;
        // A 404 for the list itself, with no transfer error, means the server keeps no list for
        // this type. The flag lets a caller tell that from a connection problem; error is filled
        // in both cases.
        result.noListForHardware =
            walk.rootFailed && walk.response.status == 404 && walk.response.error.empty();
        return result;
    }
    for (const GatewayListing::Entry &entry : walk.entries) {
        std::optional<FirmwareFile> file = parseFileName(entry.name);
        if (!file)
            continue;
        // The list name and remote path are kept with the file because download needs both to
        // build the address.
        file->listName = list;
        file->path = entry.path;
        file->size = entry.size;
        result.files << *file;
    }
    // Newest first, by the same order of firmware, revision and build that compareTo uses.
    std::sort(result.files.begin(), result.files.end(),
              [](const FirmwareFile &a, const FirmwareFile &b) {
                  if (a.fw != b.fw)
                      return a.fw > b.fw;
                  if (a.rev != b.rev)
                      return a.rev > b.rev;
                  return a.build > b.build;
              });
    return result;
}

// Either localPath or error is filled. The steps run from cheap to costly: folder, name check,
// existing copy, and only then the connection.
DownloadResult download(const FirmwareFile &file, const std::string &accessToken)
{
    DownloadResult result;
    // A file that did not come from search may lack its list name; it is then derived from the
    // hardware type.
    const QString list = file.listName.isEmpty() ? listNameFor(file.hwType) : file.listName;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                           QStringLiteral("/Firmware/") + list;
    if (!QDir().mkpath(folder)) {
        result.error =
            QStringLiteral("cannot create folder '%1'").arg(QDir::toNativeSeparators(folder));
        return result;
    }
    const QString local = localPathFor(file, folder, &result.error);
    if (local.isEmpty())
        return result;
    // Reused only when it is whole: a same-size copy that is no valid image is fetched again.
    const QFileInfo existing(local);
    // An unknown size (-1) or a size of 0 rules out reuse, since equal sizes would then prove
    // nothing.
    if (file.size > 0 && existing.exists() && existing.size() == file.size &&
        FwLoader::firmwareFileProblem(local).isEmpty()) {
        result.localPath = local;
        return result;
    }
    std::string connectError;
    std::unique_ptr<GatewayClient> client = GatewayClient::connect(accessToken, &connectError);
    if (!client) {
        result.error = QString::fromStdString(connectError);
        return result;
    }
    const std::string remote =
        GatewayClient::downloadPath(list.toStdString(), file.path.toStdString());
    std::uint64_t bytes = 0;
    // The transfer goes to a temporary file and replaces the local one only on success, so a
    // failed download leaves an earlier copy in place. The listed size is passed along to detect a
    // body that is too long or too short.
    if (client->downloadToFile(remote,
                               std::filesystem::path(QDir::toNativeSeparators(local).toStdU16String()),
                               &bytes, file.size)) {
        result.localPath = local;
    } else {
        // lastError may contain the body of an error page, hence the cut to 300 characters.
        result.error = QString::fromStdString(client->lastError).left(300).trimmed();
    }
    return result;
}

} // namespace FirmwareCatalog
