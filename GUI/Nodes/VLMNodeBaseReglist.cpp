// Reglist naming and lookup of the node page.

#include "VLMNodeBase.h"

#include "BackgroundThreads.h"
#include "CommunicationSettings.h"
#include "NodesLogging.h"
#include "GatewaySettings.h"
#include "LocalFileName.h"
#include "OnlineDatabase.h"
#include "ReglistMissingPanel.h"
#include "VLMQuaysight.h"

#include <QBoxLayout>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtDebug>

namespace {

// Pads to a minimum width, never cuts: 7 becomes 07, 12 stays 12 and 224 keeps its three digits.
QString twoDigits(quint32 value)
{
    return QString::number(value).rightJustified(2, u'0');
}

// Accepts ASCII digits alone and rejects empty text, so signs and blanks that toULongLong would
// tolerate never count as part of a number.
bool isDecimal(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

} // namespace

// Joins four hardware fields, two firmware fields and the build with dots. With hw 0x00540312, fw
// 0x00010002 and build 7, the padded form is 84.03.01.02.01.02.7 and the plain one
// 84.03.01.02.1.2.7. The hardware fields are the same in both forms; padding affects the two
// firmware fields.
QString VLMNodeBase::identityString(bool padded, uint32_t hw, uint32_t fw, uint32_t build)
{
    QStringList fields;
    fields << QString::number(hw >> 16) << twoDigits((hw >> 8) & 0xFF) << twoDigits((hw >> 4) & 0xF)
           << twoDigits(hw & 0x3);
    if (padded)
        fields << twoDigits((fw >> 16) & 0xFF) << twoDigits(fw & 0xFF);
    else
        fields << QString::number(fw >> 16) << QString::number(fw & 0xFFFF);
    fields << QString::number(build);
    return fields.join(u'.');
}

// Turns 84.03.01.02.1.2.7 into Reglist_84-03-01-02-1-2-7.txt.
QString VLMNodeBase::reglistNameForIdentity(const QString &identityText)
{
    QString name = identityText;
    name.replace(u'.', u'-');
    return QStringLiteral("Reglist_") + name + QStringLiteral(".txt");
}

// Cuts at the fourth dot, because identityString puts four hardware fields first:
// 84.03.01.02.1.2.7 gives 84-03-01-02 and 1.2.7. Text with fewer than four dots comes back whole
// as the first part, with an empty second part.
HwFwTexts VLMNodeBase::splitIdentityText(const QString &identityText)
{
    int fourth = -1;
    for (int found = 0, from = 0; found < 4; ++found) {
        fourth = identityText.indexOf(u'.', from);
        if (fourth < 0)
            break;
        from = fourth + 1;
    }
    if (fourth < 0)
        return {identityText, QString()};
    QString hardware = identityText.left(fourth);
    hardware.replace(u'.', u'-');
    return {hardware, identityText.mid(fourth + 1)};
}

// Also stores the identity it builds, so identityText() returns the form of the latest call. The
// order of the padded and plain calls therefore matters to callers.
QString VLMNodeBase::reglistFileName(bool padded)
{
    identity = identityString(padded, hwInfo, fwInfo, fwBuild);
    return reglistNameForIdentity(identity);
}

// Tests the name currently held in reglistFileValue, so set that before calling. A directory of
// the same name does not count.
bool VLMNodeBase::reglistExists(const QString &folder) const
{
    const QDir dir(folder);
    return dir.exists() && !reglistFileValue.isEmpty() &&
           QFileInfo(dir.filePath(reglistFileValue)).isFile();
}

QString VLMNodeBase::findSimilarReglist(const QString &folder, const QString &reference)
{
    if (reference.isEmpty() || !QDir(folder).exists())
        return {};
    const QDir dir(folder);
    // Name filters ignore case by default, so .TXT is listed for .txt as well. Sorting by name
    // keeps the choice the same from run to run when several entries match.
    const QStringList entries =
        dir.entryList({QStringLiteral("*.") + QFileInfo(reference).suffix()},
                      QDir::Files | QDir::Readable, QDir::Name);
    for (const QString &entry : entries) {
        if (reglistNamesMatch(entry, reference))
            return entry;
    }
    return {};
}

// Compares field by field, with dash, underscore and dot as equal separators, numbers by value and
// words without regard to case. Reglist_84-03-1.txt matches reglist_84_3_01.TXT, since 03 equals 3
// and 1 equals 01.
bool VLMNodeBase::reglistNamesMatch(const QString &a, const QString &b)
{
    static const QRegularExpression separators(QStringLiteral("[-_.]"));
    // Empty parts are kept so that a doubled separator counts as a field of its own and changes
    // the number of parts.
    const QStringList partsA = a.split(separators, Qt::KeepEmptyParts);
    const QStringList partsB = b.split(separators, Qt::KeepEmptyParts);
    if (partsA.size() != partsB.size())
        return false;
    for (qsizetype i = 0; i < partsA.size(); ++i) {
        const QString &x = partsA[i];
        const QString &y = partsB[i];
        bool okX = false;
        bool okY = false;
        const qulonglong numberX = isDecimal(x) ? x.toULongLong(&okX, 10) : 0;
        const qulonglong numberY = isDecimal(y) ? y.toULongLong(&okY, 10) : 0;
        // A digit run too long for 64 bits fails to convert and is compared as text instead, as is
        // a number facing a word.
        if (okX && okY) {
            if (numberX != numberY)
                return false;
        } else if (x.compare(y, Qt::CaseInsensitive) != 0) {
            return false;
        }
    }
    return true;
}

// Puts a star before each digit run and strips its leading zeros, so differently padded names lead
// to one pattern: Reglist_84-03-01.txt becomes Reglist_*84-*3-*1.txt.
QString VLMNodeBase::gatewayWildcard(const QString &name)
{
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    QString out;
    qsizetype last = 0;
    for (auto it = digits.globalMatch(name); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += name.mid(last, match.capturedStart() - last);
        // The last digit always stays, so 00 becomes *0 rather than a bare star.
        QString run = match.captured();
        while (run.size() > 1 && run.startsWith(u'0'))
            run.remove(0, 1);
        out += u'*' + run;
        last = match.capturedEnd();
    }
    out += name.mid(last);
    return out;
}

// Tries the padded name, then the plain one, then a similar file in the folder. It ends either in
// loadSession or in the missing panel plus a server search, and returns true both ways because the
// page has started even without a Reglist. The panel's retry button runs it again.
bool VLMNodeBase::lookupReglist()
{
    const QString folder = QDir(reglistFolder()).absolutePath();

    reglistFileValue = reglistFileName(true);
    bool found = reglistExists(folder);
    if (!found) {
        reglistFileValue = reglistFileName(false);
        found = reglistExists(folder);
    }
    if (!found) {
        const QString similar = findSimilarReglist(folder, reglistFileName(true));
        if (!similar.isEmpty()) {
            // Built through the static helpers, because another reglistFileName call would
            // overwrite the stored identity just for a log line.
            const QString plain =
                reglistNameForIdentity(identityString(false, hwInfo, fwInfo, fwBuild));
            qCInfo(lcNodes).noquote()
                << "Reglist" << plain << "not found exactly, using" << similar;
            reglistFileValue = similar;
        }
        // Covers both outcomes above: without a similar file the plain name is still set and fails
        // again, while a similar one passes if it is still there.
        if (!reglistExists(folder)) {
            showReglistMissingPanel(reglistFileName(false), folder);
            startGatewayLookup();
            return true;
        }
    }
    // onConnectNode lists the page before calling setIdentity, so loadSession can find it by node
    // id and attach the session.
    if (mgr)
        mgr->loadSession(reglistFileValue, m_nodeId);
    return true;
}

// Builds the panel on first use; later calls just update the file name and folder shown. The
// QPointer becomes null if the panel is deleted, and the next call then builds a new one.
void VLMNodeBase::showReglistMissingPanel(const QString &fileName, const QString &folder)
{
    if (!panel) {
        QWidget *host = mainWidget();
        auto *box = qobject_cast<QBoxLayout *>(host->layout());
        if (!box) {
            box = new QVBoxLayout(host);
            box->setContentsMargins(0, 0, 0, 0);
        }
        // Has to come before the panel is created, whose constructor is given texts.
        splitIdentity();
        panel = new ReglistMissingPanel(texts, host);
        box->addWidget(panel, 1);
        // Queued: the dialogs and the closing these start never run inside the button's handler.
        connect(panel, &ReglistMissingPanel::browseRequested, this, &VLMNodeBase::browseReglist,
                Qt::QueuedConnection);
        connect(panel, &ReglistMissingPanel::retryRequested, this, &VLMNodeBase::lookupReglist,
                Qt::QueuedConnection);
        connect(panel, &ReglistMissingPanel::closeRequested, this, &VLMNodeBase::requestClose,
                Qt::QueuedConnection);
    }
    panel->setReglistInfo(fileName, folder);
}

void VLMNodeBase::browseReglist()
{
    // Taken before the dialog, whose event loop can delete this page; no member may be touched
    // afterwards until it has been checked.
    const QPointer<VLMNodeBase> self(this);
    const QString path = QFileDialog::getOpenFileName(
        nullptr, tr("Select RegList"), CommunicationSettings::instance()->regListFolderPath,
        tr("RegList (*.txt *.json);;All Files (*)"));
    // The node may have been closed while the dialog was open.
    if (!self)
        return;
    reglistFileValue = path;
    if (path.isEmpty())
        return;
    CommunicationSettings::instance()->regListFolderPath = QFileInfo(path).absolutePath();
    // The path is absolute, so loadSession uses it as it stands instead of resolving it against
    // the Reglist folder.
    if (mgr)
        mgr->loadSession(path, m_nodeId);
}

// Needs the panel to report its progress and allows one lookup at a time. gatewaySearchActive
// stays set from here through the download, until one of the two result handlers clears it.
void VLMNodeBase::startGatewayLookup()
{
    if (!panel || gatewaySearchActive)
        return;
    const QString folder = QDir(reglistFolder()).absolutePath();
    // Built-in Reglists are never looked for on the server.
    if (folder.startsWith(u':')) {
        panel->setGatewayState(ReglistMissingPanel::NotUsed);
        return;
    }
    // List elements are evaluated left to right, so the stored identity ends up in the plain form.
    const QList<QString> names{reglistFileName(true), reglistFileName(false)};
    gatewaySearchActive = true;
    panel->setGatewayState(ReglistMissingPanel::Searching);
    qCInfo(lcNodes).noquote() << "Searching Reglist" << names.first() << "on the gateway";
    const std::string token = GatewaySettings::accessToken().toStdString();
    // The job captures copies and not the page; members are used in the second function, which
    // receives the result.
    runInBackground(
        this, [names, token] { return searchGateway(names, token); },
        [this, folder, token](const GatewaySearchResult &result) {
            onGatewaySearchDone(result, folder, token);
        });
}

void VLMNodeBase::onGatewaySearchDone(const GatewaySearchResult &result, const QString &folder,
                                      const std::string &accessToken)
{
    // The user may have picked a file by hand, or the panel may have gone, while the search ran.
    // The result is dropped, but the flag is cleared so that a later lookup can start.
    if (sessionDb || !panel) {
        gatewaySearchActive = false;
        return;
    }
    if (result.error.isEmpty() && !result.name.isEmpty()) {
        // The server's name becomes a local file only as a plain name inside the folder.
        if (!fileNameStaysInFolder(folder, result.name)) {
            gatewaySearchActive = false;
            // Percent-encoding keeps the log entry on one line and readable: a line break in the
            // name appears as %0A.
            qCWarning(lcNodes).noquote() << "Reglist gateway: refusing the listed name"
                                 << QString::fromLatin1(
                                        result.name.toUtf8().toPercentEncoding(" ._-"));
            panel->setGatewayState(ReglistMissingPanel::NotAvailable);
            return;
        }
        panel->setGatewayState(ReglistMissingPanel::Downloading, result.name);
        const QString target = QDir(folder).filePath(result.name);
        // Copied out because result is a reference that need not outlive this call, while the
        // download runs later.
        const QString path = result.path;
        const qint64 size = result.size;
        const QString name = result.name;
        runInBackground(
            this,
            [path, size, folder, target, accessToken] {
                return downloadGatewayReglist(path, size, folder, target, accessToken);
            },
            [this, name, path, target](const GatewayDownloadResult &done) {
                onGatewayDownloadDone(done, name, path, target);
            });
        // The flag stays set here on purpose: the lookup is still running until
        // onGatewayDownloadDone.
        return;
    }
    gatewaySearchActive = false;
    if (!result.error.isEmpty()) {
        qCWarning(lcNodes).noquote() << "Reglist gateway search failed:" << result.error;
        panel->setGatewayState(ReglistMissingPanel::NotReachable, result.error);
    } else {
        // No error and no name means the server answered but had no match, as opposed to a failed
        // search.
        panel->setGatewayState(ReglistMissingPanel::NotAvailable);
    }
}

void VLMNodeBase::onGatewayDownloadDone(const GatewayDownloadResult &result, const QString &name,
                                        const QString &path, const QString &target)
{
    // Cleared ahead of every return, so a retry after a failed download can search again.
    gatewaySearchActive = false;
    if (sessionDb || !panel)
        return;
    if (!result.error.isEmpty()) {
        qCWarning(lcNodes).noquote() << "Reglist gateway download" << path << "failed:" << result.error;
        panel->setGatewayState(ReglistMissingPanel::NotReachable, result.error);
        return;
    }
    qCInfo(lcNodes).noquote() << "Reglist" << name << "downloaded from gateway to" << target;
    reglistFileValue = name;
    gatewayFile = name;
    // Passed as a bare name, which loadSession resolves against the page's reglistFolder().
    if (mgr)
        mgr->loadSession(name, m_nodeId);
}
