/*
 * Keeps the communication settings in one INI store and hands out a live settings object for each
 * interface id. Opening the store sets the defaults, removes keys that would come back under
 * another name, then loads the general values and writes them back. An interface is read into a
 * plain StoredInterface, copied into a SerialBusSettings and registered; from then on its change
 * signal writes its group and syncs the file. The store's current group is shared state, so each
 * beginGroup needs its endGroup before another method uses the store. Failed saves end in
 * reportSaveProblem.
 */
#include "CommunicationSettings.h"

#include "CheckedIniFormat.h"
#include "CommLogging.h"
#include "Constants.h"
#include "InterfaceKind.h"
#include "SerialBusSettings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QHostAddress>
#include <QSettings>
#include <QVariantMap>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

// The group "general": Qt writes it as "[%General]" (a plain "[General]" holds keys without a
// group) and reads that back as "General", which differs from "general" where keys are
// case-sensitive. This spelling gives the same file and survives a restart on every system.
const QString generalGroup = QStringLiteral("General");
// loadAllInterfaces lists the children of this group, while interfaceGroup spells the same prefix
// out; the two must stay equal.
const QString interfacesGroup = QStringLiteral("interface");
// Used only when the application has set no organisation name; a change would make such a program
// look for its settings in another place.
const QString organisationFallback = QStringLiteral("Velmora");

// True when the two characters after position at are 2F or 25 in either case. A "%" with fewer
// than two characters behind it is plain text, so "%2" at the end of an id is neither escaped nor
// decoded.
bool startsEscape(const QString &text, qsizetype at)
{
    if (at + 2 >= text.size())
        return false;
    const QStringView code = QStringView(text).mid(at + 1, 2);
    return code.compare(u"2F", Qt::CaseInsensitive) == 0 ||
           code.compare(u"25", Qt::CaseInsensitive) == 0;
}

// QSettings splits groups at "/": such an id (bad input; raw ids never hold one) would land in
// another interface's group. "/" becomes "%2F", and a "%" that would read as one of our two
// escapes becomes "%25", so every other id is used unchanged and the mapping stays reversible.
QString groupNameFor(const QString &id)
{
    QString name;
    name.reserve(id.size());
    for (qsizetype i = 0; i < id.size(); ++i) {
        const QChar c = id.at(i);
        if (c == u'/')
            name += QStringLiteral("%2F");
        else if (c == u'%' && startsEscape(id, i))
            name += QStringLiteral("%25");
        else
            name += c;
    }
    return name;
}

// Reverses groupNameFor in a single pass, without looking again at decoded text. The id "a%2F" is
// stored as "a%252F"; here "%25" gives "%", the index skips past it, and "2F" is copied as it
// stands.
QString idForGroupName(const QString &name)
{
    QString id;
    id.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name.at(i) == u'%' && startsEscape(name, i)) {
            // startsEscape has left only 25 and 2F, so the last character alone tells them apart.
            id += name.at(i + 2) == u'5' ? u'%' : u'/';
            i += 2;
        } else {
            id += name.at(i);
        }
    }
    return id;
}

// Values typed into the file by hand: anything that does not convert falls back to the key's
// default rather than to a value the ports cannot use.
QString readString(const QSettings &store, const QString &key, const QString &defaultValue)
{
    // A missing key gives the default, but a present and empty one gives an empty string. A list
    // of "a" and "b" comes back as "a, b", whatever spacing the file had around the comma.
    const QVariant v = store.value(key);
    if (!v.isValid())
        return defaultValue;
    if (v.typeId() == QMetaType::QStringList) // an unquoted comma splits INI values
        return v.toStringList().join(QStringLiteral(", "));
    if (!v.canConvert<QString>())
        return defaultValue;
    return v.toString();
}

// QVariant's own conversion truncates out-of-range numbers; INI values arrive as text.
std::optional<qlonglong> toNumber(const QVariant &v)
{
    bool ok = false;
    qlonglong value = 0;
    // Text must be a whole decimal number once trimmed: " 12 " gives 12, while "12abc", "0x10" or
    // a number beyond 64 bits gives nothing. A list, as "1,5" is read, is refused as well.
    if (v.typeId() == QMetaType::QString)
        value = v.toString().trimmed().toLongLong(&ok);
    else if (v.isValid() && v.typeId() != QMetaType::QStringList)
        value = v.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

int readInt(const QSettings &store, const QString &key, int defaultValue)
{
    // The range is tested in 64 bits before narrowing, so 3000000000 gives the default and not a
    // wrapped negative number.
    const std::optional<qlonglong> value = toNumber(store.value(key));
    if (!value || *value < std::numeric_limits<int>::min() ||
        *value > std::numeric_limits<int>::max())
        return defaultValue;
    return int(*value);
}

// Unsigned, keeping the low bits as the field's width does.
uint readUnsigned(const QSettings &store, const QString &key, uint defaultValue, uint mask)
{
    // A negative number gives the default, but one that is too large is cut: 70000 with the mask
    // 0xFFFF becomes 4464.
    const std::optional<qlonglong> value = toNumber(store.value(key));
    if (!value || *value < 0)
        return defaultValue;
    return uint(qulonglong(*value) & mask);
}

// Accepts only true, false, 1 and 0, in any case and with spaces around them. QVariant::toBool
// would take other words such as "off" as true; here they give the default.
bool readBool(const QSettings &store, const QString &key, bool defaultValue)
{
    const QVariant v = store.value(key);
    if (!v.isValid())
        return defaultValue;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    const QString text = v.toString().trimmed().toLower();
    if (text == u"true" || text == u"1")
        return true;
    if (text == u"false" || text == u"0")
        return false;
    return defaultValue;
}

// The fallback is returned unchecked, so callers must pass one that is itself allowed.
int inSetOr(int value, std::initializer_list<int> allowed, int fallback)
{
    for (int a : allowed) {
        if (a == value)
            return value;
    }
    return fallback;
}

} // namespace

// The plain values of one stored group. They are gathered here before a SerialBusSettings exists,
// so a group that turns out not to be an interface costs no object and sends no signal.
struct CommunicationSettings::StoredInterface
{
    QString prettyId;
    int interfaceType = 0;
    int protocol = 0;
    int baudRate = 125000;
    int framing = 0;
    int canFrameFormat = 0;
    int canChannel = 0;
    int filterMode = 0;
    QHostAddress ipAddress;
    quint8 guiAddress = 0;
    quint16 rxPort = 65533;
    quint16 txPort = 49152;
    bool enableBroadcast = false;
    bool enableSweep = false;
    quint8 sweepScanLower = 1;
    quint8 sweepScanUpper = 255;
    QMap<quint8, QString> dhModemNames;
};

// The object is built at the first call, and openStore then takes the organisation and application
// names. Both must be set on QCoreApplication before that, or the fallback names choose the file.
CommunicationSettings *CommunicationSettings::instance()
{
    static CommunicationSettings settings;
    return &settings;
}

CommunicationSettings::CommunicationSettings()
{
    // Any settings file of the program that fails to save, also through a short-lived QSettings
    // object of another part, is told here, once.
    connect(CheckedIniFormat::instance(), &CheckedIniFormat::writeFailed, this,
            &CommunicationSettings::reportSaveProblem);
    // Comes after the connection, so a write that fails during this first load is already
    // recorded. No receiver can hear settingsNotSaved yet, but saveProblemText keeps the message.
    openStore(QString());
}

CommunicationSettings::~CommunicationSettings() = default;

namespace {

// Keys that QSettings writes back under another name than it read them, so that at the next
// start they would come into force: those of a section such as "[/interface]", kept as read
// ("/interface/...") where no look-up reaches them, and those of a group "general" in any other
// case than ours, written as a second [%General] section. Neither is ever read; a file holding
// any is rebuilt from the other keys.
void dropKeysWrittenElsewhere(QSettings &st)
{
    // With the group "General" as ours, "general/enableUdp" is dropped and "General/enableUdp" is
    // kept. A key without any "/" belongs to no group and is kept, even if it is named "GENERAL".
    const auto writtenElsewhere = [](const QString &key) {
        if (key.startsWith(u'/') || key.endsWith(u'/') || key.contains(QLatin1String("//")))
            return true;
        const QStringView group = QStringView(key).left(key.indexOf(u'/'));
        return key.contains(u'/') && group != generalGroup &&
               group.compare(generalGroup, Qt::CaseInsensitive) == 0;
    };
    const QStringList keys = st.allKeys();
    // A store without such keys is left untouched, so an ordinary start does not rebuild it.
    if (std::none_of(keys.cbegin(), keys.cend(), writtenElsewhere))
        return;
    // The values are copied out first because clear() empties the whole store.
    QList<std::pair<QString, QVariant>> kept;
    for (const QString &key : keys) {
        if (!writtenElsewhere(key))
            kept.append({key, st.value(key)});
    }
    // Emptying and refilling change the store in memory; openStore syncs it to the file
    // afterwards.
    st.clear();
    for (const auto &[key, value] : std::as_const(kept))
        st.setValue(key, value);
}

} // namespace

// An empty path selects the user's settings file from the organisation and application names; any
// other path is opened as given.
void CommunicationSettings::openStore(const QString &iniFile)
{
    if (iniFile.isEmpty()) {
        QString organisation = QCoreApplication::organizationName();
        if (organisation.isEmpty())
            organisation = organisationFallback;
        QString application = QCoreApplication::applicationName();
        if (application.isEmpty())
            application = Constants::applicationName;
        settingsStore = std::make_unique<QSettings>(
            CheckedIniFormat::format(), QSettings::UserScope, organisation, application);
    } else {
        settingsStore = std::make_unique<QSettings>(iniFile, CheckedIniFormat::format());
    }

    // Set on every opening, so no folder or UDP choice of a previously opened store survives into
    // this one.
    regListFolderPath = defaultRegListFolderPath();
    configFileFolderPath = defaultConfigFileFolderPath();
    jsonFolderPath = defaultJsonFolderPath();
    customMsgFolderPath = defaultCustomMsgFolderPath();
    logFilesFolderPath = defaultLogFilesFolderPath();
    enableUdp = false;

    // Must run before loading, so that the general values are read from the rebuilt set of keys.
    dropKeysWrittenElsewhere(*settingsStore);
    loadGeneral();
    // Writing the values back gives a new file its folder and UDP keys, and the sync shows at once
    // whether the file can be written.
    saveGeneral();
    syncStore();
}

// Returns the object to its freshly opened state. The autosave connections go first and the map is
// emptied before the objects are deleted, so no late change is saved and no look-up finds a
// deleted object.
void CommunicationSettings::resetForTests(const QString &iniFile)
{
    for (const QMetaObject::Connection &c : std::as_const(autosaveConnections))
        disconnect(c);
    autosaveConnections.clear();
    settingsById.clear();
    // Takes the registered objects and also those replaced under their id, which addSettings
    // leaves alive as children.
    qDeleteAll(findChildren<SerialBusSettings *>(QString(), Qt::FindDirectChildrenOnly));
    // A QSettings object writes its pending changes when destroyed, so the old store is finished
    // before the next one opens.
    settingsStore.reset();
    // Without this, a failure in the new store would go unreported, because only the first one is
    // told.
    saveProblemText.clear();
    openStore(iniFile);
}

// The id "a/b" gives "interface/a%2Fb", one group below "interface" and not two nested ones.
QString CommunicationSettings::interfaceGroup(const QString &id)
{
    return QStringLiteral("interface/%1").arg(groupNameFor(id));
}

// The default folders share one tools root; these methods only compose the paths, which apply
// where the store holds none.
QString CommunicationSettings::defaultRegListFolderPath()
{
    return Constants::defaultToolsRoot() + QStringLiteral("/Register files");
}

QString CommunicationSettings::defaultConfigFileFolderPath()
{
    return Constants::defaultToolsRoot() + QStringLiteral("/iniFiles");
}

QString CommunicationSettings::defaultJsonFolderPath()
{
    return Constants::defaultToolsRoot() + QStringLiteral("/jsonFiles");
}

QString CommunicationSettings::defaultCustomMsgFolderPath()
{
    return Constants::defaultToolsRoot() + QStringLiteral("/customMsg");
}

QString CommunicationSettings::defaultLogFilesFolderPath()
{
    return Constants::defaultToolsRoot() + QStringLiteral("/data");
}

// Gives null for an id that is not registered, even if the file has a group for it;
// createFromSettings or loadAllInterfaces must have read it first.
SerialBusSettings *CommunicationSettings::settingsFor(const QString &id) const
{
    return settingsById.value(id, nullptr);
}

QStringList CommunicationSettings::deviceIds() const
{
    return settingsById.keys();
}

// The objects stay owned by this class, so callers must not delete them.
QList<SerialBusSettings *> CommunicationSettings::allSettings() const
{
    return settingsById.values();
}

// The pointer is valid until resetForTests replaces the store. A caller that begins a group must
// end it, or the methods here would read and write below that group.
QSettings *CommunicationSettings::store() const
{
    return settingsStore.get();
}

// Takes ownership of the object, makes it the one for its id and saves it at once. Null or an
// empty id is refused before anything changes, and the caller then still owns the object.
void CommunicationSettings::addSettings(SerialBusSettings *s)
{
    if (!s)
        return;
    if (s->deviceID.isEmpty()) {
        qCWarning(lcComm)
            << "CommunicationSettings: ignoring interface settings without a device id";
        return;
    }
    s->setParent(this);
    const QString id = s->deviceID;
    // A replaced object must stop writing into the group that now belongs to its successor.
    if (const auto old = autosaveConnections.constFind(id); old != autosaveConnections.cend())
        disconnect(*old);
    // An earlier object under this id leaves the map but is not deleted, so pointers to it held
    // elsewhere stay valid.
    settingsById.insert(id, s);
    // The connection is kept by id so that a successor can cut it. Adding the same object twice
    // also cuts the first one, so a change is saved once and not twice.
    autosaveConnections.insert(id, connect(s, &SerialBusSettings::commSettingsChanged, this,
                                           [this, s] { saveInterface(s); }));
    saveInterface(s);
    // Emitted last, so a receiver can already find the object with settingsFor.
    emit settingsAdded(id);
}

// Fills out from the group of id, replacing unusable values. False means that no interface is
// stored there, and out is then unchanged.
bool CommunicationSettings::readInterface(const QString &id, StoredInterface &out) const
{
    QSettings &st = *settingsStore;
    st.beginGroup(interfaceGroup(id));
    // This key marks a saved interface. markUserConfigured can create a group that holds only its
    // own flag, which must not be taken for one. The group is ended on this exit too.
    if (!st.contains(QStringLiteral("deviceID"))) {
        st.endGroup();
        return false;
    }
    out.prettyId = readString(st, QStringLiteral("prettyId"), id);
    out.interfaceType = readInt(st, QStringLiteral("interfaceType"), 0);
    out.protocol = inSetOr(readInt(st, QStringLiteral("protocol"), 0), {0, 1}, 0);
    out.baudRate = readInt(st, QStringLiteral("baudRate"), 125000);
    // readInt only catches what is no int; zero and negative rates convert well and are replaced
    // here.
    if (out.baudRate <= 0)
        out.baudRate = 125000;
    // Only a serial line has a protocol, and only its protocol is saved.
    if (out.interfaceType != 6)
        out.protocol = 0;
    out.framing = inSetOr(readInt(st, QStringLiteral("framing"), 0), {0, 1}, 0);
    out.canFrameFormat = inSetOr(readInt(st, QStringLiteral("canFrameFormat"), 0), {0, 1, 2}, 0);
    out.canChannel = qMax(0, readInt(st, QStringLiteral("canChannel"), 0));
    out.filterMode = readInt(st, QStringLiteral("filterMode"), 0);
    // A missing key gives the local host. A null address is saved as empty text and comes back as
    // null, so the two cases stay distinct.
    out.ipAddress = QHostAddress(readString(st, QStringLiteral("ipAddress"),
                                            QHostAddress(QHostAddress::LocalHost).toString()));
    out.guiAddress = quint8(readUnsigned(st, QStringLiteral("guiAddress"), 0, 0xFF));
    out.rxPort = quint16(readUnsigned(st, QStringLiteral("rxPort"), 65533, 0xFFFF));
    out.txPort = quint16(readUnsigned(st, QStringLiteral("txPort"), 49152, 0xFFFF));
    out.enableBroadcast = readBool(st, QStringLiteral("enableBroadcast"), false);
    out.enableSweep = readBool(st, QStringLiteral("enableSweep"), false);
    out.sweepScanLower = quint8(readUnsigned(st, QStringLiteral("sweepScanLower"), 1, 0xFF));
    out.sweepScanUpper = quint8(readUnsigned(st, QStringLiteral("sweepScanUpper"), 255, 0xFF));
    out.dhModemNames.clear();
    const QVariantMap names = st.value(QStringLiteral("ModemNames")).toMap();
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        bool ok = false;
        const qulonglong number = it.key().toULongLong(&ok);
        // The number is cut to eight bits and a key that is no number becomes 0. Keys can
        // therefore meet: "1" and "257" both give 1, and the one later in text order wins.
        out.dhModemNames.insert(quint8(ok ? number & 0xFF : 0), it.value().toString());
    }
    st.endGroup();
    return true;
}

// Builds and registers the object for a stored interface. An empty id or a group without a saved
// interface gives null and registers nothing.
SerialBusSettings *CommunicationSettings::createFromSettings(const QString &id, QObject *parent)
{
    if (id.isEmpty())
        return nullptr;
    StoredInterface stored;
    if (!readInterface(id, stored))
        return nullptr;

    auto *s = new SerialBusSettings(id, stored.prettyId, stored.interfaceType);
    // This parent holds only until addSettings below makes the store the owner.
    if (parent)
        s->setParent(parent);
    // The setters run before registration, while no autosave is connected; otherwise a change
    // signal from one of them could write a half-filled object over the stored group.
    s->setProtocol(stored.protocol);
    s->setBaudRate(stored.baudRate);
    s->setFraming(stored.framing);
    s->setCanFrameFormat(stored.canFrameFormat);
    s->setCanChannel(stored.canChannel);
    s->setIpAddress(stored.ipAddress);
    s->setRxPort(stored.rxPort);
    s->setTxPort(stored.txPort);
    s->setGuiAddress(stored.guiAddress);
    s->setDhModemNames(stored.dhModemNames);
    s->setEnableBroadcast(stored.enableBroadcast);
    s->setEnableSweep(stored.enableSweep);
    s->setSweepScanLower(stored.sweepScanLower);
    s->setSweepScanUpper(stored.sweepScanUpper);
    addSettings(s);
    return s;
}

// Returns an object for each stored interface, creating those not yet registered. A second call
// returns the objects that the first one registered.
QList<SerialBusSettings *> CommunicationSettings::loadAllInterfaces(QObject *parent)
{
    settingsStore->beginGroup(interfacesGroup);
    const QStringList groups = settingsStore->childGroups();
    // The group must be closed before the loop: createFromSettings starts from the full path, and
    // inside this group it would look below "interface/interface/".
    settingsStore->endGroup();

    QList<SerialBusSettings *> result;
    for (const QString &group : groups) {
        const QString id = idForGroupName(group);
        // A registered object is taken as it is, since creating a second one would replace the one
        // the program already uses.
        SerialBusSettings *s = settingsFor(id);
        if (!s)
            s = createFromSettings(id, parent);
        if (s)
            result.append(s);
    }
    return result;
}

// Each field serves as its own default, so a missing or unusable key leaves the value that
// openStore has just set.
void CommunicationSettings::loadGeneral()
{
    QSettings &st = *settingsStore;
    st.beginGroup(generalGroup);
    regListFolderPath = readString(st, QStringLiteral("regListFolderPath"), regListFolderPath);
    configFileFolderPath =
        readString(st, QStringLiteral("configFileFolderPath"), configFileFolderPath);
    jsonFolderPath = readString(st, QStringLiteral("jsonFolderPath"), jsonFolderPath);
    customMsgFolderPath =
        readString(st, QStringLiteral("customMsgFolderPath"), customMsgFolderPath);
    logFilesFolderPath = readString(st, QStringLiteral("logFilesFolderPath"), logFilesFolderPath);
    enableUdp = readBool(st, QStringLiteral("enableUdp"), enableUdp);
    st.endGroup();
}

// Changes the store without a sync. A caller that needs the values in the file at once, or wants
// to know whether writing worked, calls syncStore afterwards.
void CommunicationSettings::saveGeneral()
{
    QSettings &st = *settingsStore;
    st.beginGroup(generalGroup);
    st.setValue(QStringLiteral("regListFolderPath"), regListFolderPath);
    st.setValue(QStringLiteral("configFileFolderPath"), configFileFolderPath);
    st.setValue(QStringLiteral("jsonFolderPath"), jsonFolderPath);
    st.setValue(QStringLiteral("customMsgFolderPath"), customMsgFolderPath);
    st.setValue(QStringLiteral("logFilesFolderPath"), logFilesFolderPath);
    st.setValue(QStringLiteral("enableUdp"), enableUdp);
    st.endGroup();
}

// Writes the object's values over its group without removing the group first, so the
// userConfigured flag kept there survives.
void CommunicationSettings::saveInterface(SerialBusSettings *s)
{
    if (!s || s->deviceID.isEmpty())
        return;
    // QVariantMap has text keys, so the numbers are written as decimal text, which readInterface
    // converts back.
    QVariantMap names;
    for (auto it = s->dhModemNames.cbegin(); it != s->dhModemNames.cend(); ++it)
        names.insert(QString::number(it.key()), it.value());

    QSettings &st = *settingsStore;
    st.beginGroup(interfaceGroup(s->deviceID));
    st.setValue(QStringLiteral("deviceID"), s->deviceID);
    st.setValue(QStringLiteral("prettyId"), s->prettyId);
    st.setValue(QStringLiteral("interfaceType"), s->interfaceType);
    st.setValue(QStringLiteral("protocol"),
                InterfaceKind::effectiveProtocol(s->interfaceType, s->protocol));
    st.setValue(QStringLiteral("baudRate"), s->baudRate);
    st.setValue(QStringLiteral("framing"), s->framing);
    st.setValue(QStringLiteral("canFrameFormat"), s->canFrameFormat);
    st.setValue(QStringLiteral("canChannel"), s->canChannel);
    st.setValue(QStringLiteral("filterMode"), s->filterMode);
    st.setValue(QStringLiteral("guiAddress"), int(s->guiAddress));
    st.setValue(QStringLiteral("ipAddress"),
                s->ipAddress.isNull() ? QString() : s->ipAddress.toString());
    st.setValue(QStringLiteral("rxPort"), int(s->rxPort));
    st.setValue(QStringLiteral("txPort"), int(s->txPort));
    st.setValue(QStringLiteral("enableBroadcast"), s->enableBroadcast);
    st.setValue(QStringLiteral("enableSweep"), s->enableSweep);
    st.setValue(QStringLiteral("sweepScanLower"), int(s->sweepScanLower));
    st.setValue(QStringLiteral("sweepScanUpper"), int(s->sweepScanUpper));
    st.setValue(QStringLiteral("ModemNames"), names);
    st.endGroup();
    // Interface settings change rarely and must survive a crash of the program.
    syncStore();
}

// The flag lives beside the interface's settings but not in SerialBusSettings, so it can be asked
// for before the interface is registered.
bool CommunicationSettings::isUserConfigured(const QString &id) const
{
    if (id.isEmpty())
        return false;
    return readBool(*settingsStore, interfaceGroup(id) + QStringLiteral("/userConfigured"), false);
}

void CommunicationSettings::markUserConfigured(const QString &id)
{
    // An id already marked returns here, which spares repeated calls a write to the file.
    if (id.isEmpty() || isUserConfigured(id))
        return;
    settingsStore->setValue(interfaceGroup(id) + QStringLiteral("/userConfigured"), true);
    syncStore();
}

// Read from the store at each call; true until setShowGettingStarted(false) has been stored.
bool CommunicationSettings::showGettingStarted() const
{
    return readBool(*settingsStore, generalGroup + QStringLiteral("/showGettingStarted"), true);
}

void CommunicationSettings::setShowGettingStarted(bool show)
{
    settingsStore->setValue(generalGroup + QStringLiteral("/showGettingStarted"), show);
    syncStore();
}

// The status is read after sync(), because that is when the file is read and written. False also
// means that the problem has been reported, so callers may ignore the result.
bool CommunicationSettings::syncStore()
{
    settingsStore->sync();
    if (settingsStore->status() == QSettings::NoError)
        return true;
    // No reason is known here, so the message leaves it out. If writeFailed has already reported a
    // problem, this call changes nothing.
    reportSaveProblem(settingsStore->fileName(), QString());
    return false;
}

void CommunicationSettings::reportSaveProblem(const QString &fileName, const QString &reason)
{
    // Told once: every later change would fail the same way.
    if (!saveProblemText.isEmpty())
        return;
    const QString why = reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason);
    // Both values go into one arg() call, so a "%2" within the file path is not taken for the
    // place of the reason. The text is stored before the signal, so a receiver that causes another
    // failed save stops at the check above.
    saveProblemText =
        QStringLiteral("Settings cannot be saved: %1 cannot be written%2. Changes last only "
                       "until the program ends; make the file and its folder writable "
                       "(and check the free space) to keep them.")
            .arg(QDir::toNativeSeparators(fileName), why);
    qCWarning(lcComm).noquote() << saveProblemText;
    emit settingsNotSaved(saveProblemText);
}
