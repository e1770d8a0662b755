/*
 * Holds the set of unlocked feature flags in memory and opens them with a password checked against
 * a salt and digest from an ini file. The constructor loads that file, so the first call of
 * instance() does the reading. unlock() adds flags and lock() clears them; both emit accessChanged
 * only on a real change, and widgets bound through bindVisibility() follow that signal.
 */
#include "AccessManager.h"

#include "ShellLogging.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <QtDebug>

#include <algorithm>

namespace {

// Both count characters in the file: the salt is used as written, undecoded, and a SHA-256 digest
// of 32 bytes takes 64 hex digits.
constexpr int saltLength = 16;
constexpr int digestLength = 64;

// Capitals are refused because toHex() writes lower case and the digests are compared byte by
// byte.
bool isLowerHex(const QByteArray &text)
{
    return std::all_of(text.cbegin(), text.cend(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Compares every byte whatever the first difference, so the time taken tells nothing.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Differing bits pile up through OR and are never cleared, so zero at the end means that no
    // byte differed.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool visibleFor(AccessManager::Features mask, AccessManager::Features unlocked)
{
    // An empty mask needs its own case: the test below would hold for it whatever is unlocked.
    // With mask 3, unlocked 1 gives 1 and hides, unlocked 7 gives 3 and shows.
    if (mask == AccessManager::Features())
        return unlocked == AccessManager::Features();
    return (unlocked & mask) == mask;
}

} // namespace

AccessManager::AccessManager()
    : QObject(nullptr)
{
    loadCredentials(credentialsFilePath());
}

AccessManager *AccessManager::instance()
{
    // Built once, also when first asked from two threads; lives until the process ends.
    static AccessManager *const manager = new AccessManager;
    return manager;
}

QString AccessManager::credentialsFilePath()
{
    // The folder is known only once the application object exists, so instance() must not be
    // called before that.
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("developer-tools.ini"));
}

bool AccessManager::loadCredentials(const QString &path)
{
    // Cleared first, so that every failing return below leaves unlock() refusing instead of using
    // values from an earlier load.
    developerToolsSalt.clear();
    developerToolsDigest.clear();
    if (!QFileInfo::exists(path)) {
        qCWarning(lcShell).noquote() << "AccessManager: no developer-tools file at" << path
                                     << "- the developer tools stay locked";
        return false;
    }
    QByteArray salt;
    QByteArray digest;
    QFile file(path);
    // Asking for one byte more than the limit tells a file of exactly 65536 bytes, accepted, from
    // a larger one.
    const bool opened = file.open(QIODevice::ReadOnly | QIODevice::Text);
    // Read directly: QSettings caches a file per path for the whole process.
    const QByteArray text = opened ? file.read(maxCredentialsBytes + 1) : QByteArray();
    if (text.size() > maxCredentialsBytes) {
        qCWarning(lcShell).noquote() << "AccessManager: the developer-tools file" << path
                                     << "is larger than" << maxCredentialsBytes
                                     << "bytes - the developer tools stay locked";
        return false;
    }
    bool inSection = false;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray &raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            // Any other section header ends the section, so its keys are skipped.
            inSection = line == "[developerTools]";
            continue;
        }
        // The first "=" splits the line; later ones stay in the value. When a key is repeated, the
        // last one wins.
        const qsizetype equals = line.indexOf('=');
        if (!inSection || line.startsWith(';') || line.startsWith('#') || equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        if (key == "salt")
            salt = line.mid(equals + 1).trimmed();
        else if (key == "digest")
            digest = line.mid(equals + 1).trimmed();
    }
    if (!opened || salt.size() != saltLength || digest.size() != digestLength ||
        !isLowerHex(digest)) {
        qCWarning(lcShell).noquote() << "AccessManager: malformed developer-tools file" << path
                                     << "- the developer tools stay locked";
        return false;
    }
    developerToolsSalt = salt;
    developerToolsDigest = digest;
    return true;
}

bool AccessManager::unlock(const QString &password, AccessManager::Features requested)
{
    if (developerToolsDigest.isEmpty())
        return false;
    // The stored digest must be made the same way: salt first, then the trimmed password in UTF-8.
    const QByteArray data = developerToolsSalt + password.trimmed().toUtf8();
    const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    if (!sameBytes(digest, developerToolsDigest))
        return false;
    // Flags add up over calls; asking again for unlocked ones returns true without a signal.
    const Features next = unlockedFeatures | requested;
    if (next != unlockedFeatures) {
        unlockedFeatures = next;
        emit accessChanged(unlockedFeatures);
    }
    return true;
}

void AccessManager::lock()
{
    if (unlockedFeatures == Features())
        return;
    unlockedFeatures = Features();
    emit accessChanged(unlockedFeatures);
}

void AccessManager::bindVisibility(QWidget *widget, AccessManager::Features mask)
{
    if (!widget)
        return;
    AccessManager *manager = instance();
    // Set at once, since the signal only reports later changes.
    widget->setVisible(visibleFor(mask, manager->unlocked()));
    // With the widget as context the connection ends when it is destroyed, so the captured pointer
    // is not used afterwards.
    connect(manager, &AccessManager::accessChanged, widget,
            [widget, mask](AccessManager::Features unlocked) {
                widget->setVisible(visibleFor(mask, unlocked));
            });
}
