#pragma once

#include <QByteArray>
#include <QFlags>
#include <QObject>
#include <QString>

class QWidget;

// Which developer tools are unlocked in this run: the Reglist conversion, "Generate .h" and
// "Generate .md". Nothing of it is stored; every run starts locked. The password is checked
// against a salted SHA-256 digest read from the file installed beside the program; without a
// valid file the tools stay locked.
class AccessManager : public QObject
{
    Q_OBJECT

public:
    enum Feature {
        ReglistConversion = 1,
        HeaderGeneration = 2,
        MarkdownGeneration = 4,
    };
    Q_DECLARE_FLAGS(Features, Feature)
    Q_FLAG(Features)

    static AccessManager *instance();

    // The password is trimmed; it is never logged or kept.
    bool unlock(const QString &password, AccessManager::Features requested);
    void lock();
    AccessManager::Features unlocked() const { return unlockedFeatures; }

    // Visible while every bit of mask is unlocked; with an empty mask, while nothing is.
    static void bindVisibility(QWidget *widget, AccessManager::Features mask);

    // "developer-tools.ini" in the program's folder.
    static QString credentialsFilePath();
    // The file holds one short section; a larger one is refused unread.
    static constexpr qint64 maxCredentialsBytes = 64 * 1024;
    // Replaces the salt and digest by those of the file; false (and everything stays locked)
    // when the file is missing or its values are malformed.
    bool loadCredentials(const QString &path);

signals:
    void accessChanged(AccessManager::Features unlocked);

private:
    AccessManager();

    Features unlockedFeatures;
    QByteArray developerToolsSalt;
    QByteArray developerToolsDigest;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(AccessManager::Features)
