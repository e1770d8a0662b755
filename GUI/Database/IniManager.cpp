/*
 * Saves the model's register values as an .ini text and reads such texts back. An export turns
 * model records into entries, which writeFile sorts, renders and saves. The read-back export first
 * asks for registers by signal, takes the answers through onRegisterValue and finishes at the last
 * answer or at the timeout, whichever comes first; one such export at most is pending. An import
 * runs through readEntries, which hands over one entry at a time, and importEntries, which puts
 * the values into the model. The writer keeps to the reader's limits on entries and line length,
 * so its files can be read again.
 */
#include "IniManager.h"

#include "DatabaseLogging.h"
#include "ExportText.h"
#include "VarTreeModel.h"

#include "CappedFileReader.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>
#include <QTimer>
#include <QtDebug>

#include <algorithm>

namespace {

// Takes off one prefix at most: "0x0x1" leaves "0x1", which the digit checks then refuse at the x.
QStringView withoutHexPrefix(QStringView text)
{
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return text.mid(2);
    return text;
}

int hexDigit(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

// Hexadecimal digits only (no sign, no blanks), at most 32 bits.
bool readHex32(QStringView digits, quint32 *out)
{
    if (digits.isEmpty())
        return false;
    quint64 value = 0;
    for (QChar c : digits) {
        const int d = hexDigit(c);
        if (d < 0)
            return false;
        value = value * 16 + quint64(d);
        // Tested after each digit, so value stays below 37 bits and cannot wrap however long the
        // text is; leading zeros cost nothing.
        if (value > 0xFFFFFFFFull)
            return false;
    }
    *out = quint32(value);
    return true;
}

// The low 16 bits of a hexadecimal number of any length; 0xFFFF when the text is not one.
quint16 addressKey(const QString &address)
{
    const QStringView digits = withoutHexPrefix(QStringView(address).trimmed());
    if (digits.isEmpty())
        return 0xFFFF;
    quint32 low = 0;
    for (QChar c : digits) {
        const int d = hexDigit(c);
        if (d < 0)
            return 0xFFFF;
        // Masking at each step keeps the last four digits without overflow: "0x12345" gives
        // 0x2345.
        low = (low * 16 + quint32(d)) & 0xFFFF;
    }
    return quint16(low);
}

// Looks for the size as a substring in any case, so other property words may stand around it. The
// widest size wins when several are present, and 16 is assumed when there is none.
int bitsOf(const QString &property)
{
    const QString upper = property.toUpper();
    if (upper.contains(QLatin1String("SIZE32")))
        return 32;
    if (upper.contains(QLatin1String("SIZE16")))
        return 16;
    if (upper.contains(QLatin1String("SIZE8")))
        return 8;
    return 16;
}

// The address gets a 0x prefix when it lacks one, while the value is bare upper-case hexadecimal
// without padding: 255 becomes "FF". importEntries relies on this difference.
IniManager::IniEntry entryFor(const RegisterRecord &record)
{
    IniManager::IniEntry entry;
    entry.label = record.NAME();
    entry.address = record.ADDRESS().trimmed();
    if (!entry.address.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        entry.address.prepend(QLatin1String("0x"));
    entry.value = QString::number(record.value, 16).toUpper();
    entry.bits = bitsOf(record.PROPERTY());
    entry.format = IniManager::formatFor(record.FORMAT());
    return entry;
}

QString hexList(const QList<quint8> &registers)
{
    QStringList texts;
    for (quint8 reg : registers)
        texts << QLatin1String("0x") + QString::number(reg, 16).toUpper().rightJustified(2, u'0');
    return texts.join(QLatin1String(", "));
}

} // namespace

IniManager::IniManager(VarTreeModel *model, QObject *parent)
    : QObject(parent)
    , model(model)
{}

// A pending export is dropped: its timer goes with this object, no file, no signal.
IniManager::~IniManager() = default;

QList<IniManager::IniEntry> IniManager::collectEntries() const
{
    if (!model) {
        qCWarning(lcDb).noquote() << "[IniManager] No reglist set.";
        return {};
    }
    QList<IniEntry> entries;
    // Takes registers without a known value as well, unlike knownEntries, so this list is not the
    // one exportToFile saves.
    for (const auto &[address, record] : model->records())
        entries.append(entryFor(record));
    return entries;
}

// A register whose value was never received or imported has no value to save: writing it as 0
// would let a later "Save to node" write zeros into the node.
QList<IniManager::IniEntry> IniManager::knownEntries() const
{
    // The model must be set here; exportToFile checks it before calling.
    QList<IniEntry> entries;
    for (const auto &[address, record] : model->records()) {
        if (record.hasValue)
            entries.append(entryFor(record));
    }
    return entries;
}

bool IniManager::exportToFile(const QString &path, QString *error)
{
    if (!model) {
        qCWarning(lcDb).noquote() << "[IniManager] No reglist set.";
        if (error)
            *error = tr("No Reglist is loaded.");
        return false;
    }
    return writeFile(path, knownEntries(), error);
}

// Ends in exportFinished, either before returning, when there is no model or nothing to wait for,
// or later from finishExport. A second call while one is pending replaces the first.
void IniManager::exportWithReadBack(const QString &path, int msPerRegister)
{
    if (!model) {
        lastWritten = false;
        lastUnread.clear();
        lastError = tr("No Reglist is loaded.");
        emit exportFinished(path, false);
        return;
    }
    // A replaced export writes nothing and reports nothing.
    if (pending) {
        pending->timer->stop();
        pending->timer->deleteLater();
        pending.reset();
    }

    // Holds the registers whose answers the export waits for. Those skipped below are still saved
    // with the value the model already holds, if it has one.
    QSet<quint8> awaited;
    for (const auto &[address, record] : model->records()) {
        if (record.streaming)
            continue;
        // Register numbers on the bus have 8 bits: a higher address would read another register.
        if (address > 0xFF) {
            qCWarning(lcDb).noquote()
                << QStringLiteral("[IniManager] Register 0x%1 is beyond the "
                                  "node protocol's register range - not read back")
                       .arg(QString::number(address, 16).toUpper());
            continue;
        }
        awaited.insert(quint8(address));
    }

    if (awaited.isEmpty()) {
        lastUnread.clear();
        lastError.clear();
        lastWritten = exportToFile(path, &lastError);
        emit exportFinished(path, lastWritten);
        return;
    }

    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // Must be in place before the requests go out, because a directly connected handler may call
    // onRegisterValue during the emit.
    pending = PendingExport{path, awaited, timer};
    // Runs over the local set, since such an answer removes registers from pending->awaited or
    // resets pending altogether.
    for (quint8 reg : std::as_const(awaited))
        emit readRegisterRequest(reg);
    // A handler of readRegisterRequest may have replaced or answered the export already.
    if (!pending || pending->timer != timer)
        return;
    connect(timer, &QTimer::timeout, this, &IniManager::onExportTimeout);
    // One wait for the whole batch, not restarted by answers: 40 registers at 50 ms each give 2000
    // ms.
    timer->start(int(awaited.size()) * msPerRegister);
}

void IniManager::onRegisterValue(quint8 reg, uint value)
{
    // The model is updated first, so that the last awaited answer is already in the records when
    // finishExport saves them. Values that arrive with no export pending still reach the model.
    if (model)
        model->updateNodeValue(quint16(reg), value);
    if (!pending)
        return;
    // A repeated answer, or one for a register not awaited, removes nothing and does no harm.
    pending->awaited.remove(reg);
    if (pending->awaited.isEmpty())
        finishExport();
}

void IniManager::onExportTimeout()
{
    qCWarning(lcDb).noquote() << QStringLiteral(
        "[IniManager] Read-back timed out — writing partial configuration file.");
    finishExport();
}

// Reached from the last answer or from the timeout. On a timeout the file is still written: an
// unanswered register is saved with the value held from before, or left out when it has none.
void IniManager::finishExport()
{
    if (!pending)
        return;
    // Path and unread registers are copied out because the reset destroys them. The reset comes
    // before the signal, so a handler of exportFinished can start a new export without this one
    // getting in its way.
    const QString path = pending->path;
    QList<quint8> unread(pending->awaited.cbegin(), pending->awaited.cend());
    // A QSet has no fixed order; sorting makes the log line and lastUnread run by register number.
    std::sort(unread.begin(), unread.end());
    pending->timer->stop();
    pending->timer->deleteLater();
    pending.reset();

    if (!unread.isEmpty())
        qCWarning(lcDb).noquote() << "[IniManager] Not read back from the node:" << hexList(unread);
    lastUnread = unread;
    lastError.clear();
    lastWritten = exportToFile(path, &lastError);
    // Reports success only for a complete read-back: with one register unanswered the signal says
    // false although lastWritten is true and the file exists.
    emit exportFinished(path, lastWritten && lastUnread.isEmpty());
}

// Applies what it can and returns the rest, in file order, for the caller to report. Without a
// model all entries come back.
QList<IniManager::IniEntry> IniManager::importEntries(const QList<IniEntry> &entries,
                                                      VarTreeModel *model)
{
    if (!model)
        return entries;
    QList<IniEntry> notApplied;
    for (const IniEntry &entry : entries) {
        quint32 address = 0;
        quint32 value = 0;
        // An address past 16 bits is refused here, not cut down as addressKey does: 0x12345 must
        // not land on register 0x2345.
        const bool addressOk =
            readHex32(withoutHexPrefix(QStringView(entry.address).trimmed()), &address) &&
            address <= 0xFFFF;
        // No prefix is removed from the value, so "0x1F" stops at the x and the entry is returned
        // as not applied.
        const bool valueOk = readHex32(QStringView(entry.value).trimmed(), &value);
        if (addressOk && valueOk && model->registerAt(quint16(address))) {
            model->updateNodeValue(quint16(address), value);
            continue;
        }
        notApplied.append(entry);
    }
    return notApplied;
}

// Entries go to take as they are read, so a false return may follow after some were delivered, and
// the caller has to discard them. A cancel returns false without setting *error.
bool IniManager::readEntries(const QString &path, const std::function<void(IniEntry &)> &take,
                             QString *error, const std::atomic_bool *cancel,
                             std::atomic_int *percent)
{
    // Opened without waiting for a pipe's writer, read counted, and refused when the file
    // changed while it was read.
    CappedFileReader file(path, cancel);
    if (!file.open()) {
        qCWarning(lcDb).noquote() << "[IniManager] Cannot open for reading:" << path
                                  << file.errorString();
        if (error)
            *error = file.errorString();
        return false;
    }
    CappedFileDevice device(file);
    // Matches a line such as Speed = "0x10;FF;16;Q8": label, address, value, bits and format. The
    // first three fields end at a semicolon, the format at the closing quote, and text after that
    // quote makes the line fail.
    static const QRegularExpression entryPattern(
        QStringLiteral("^(.+?)\\s*=\\s*\"([^;]+);([^;]+);([^;]+);([^\"]+)\"\\s*$"));

    QTextStream in(&device);
    in.setEncoding(QStringConverter::Utf8);
    // At least 1, as a pipe may report no size and the percentage divides by it.
    const double size = double(qMax<qint64>(1, file.reportedSize()));
    int count = 0;
    int lineNumber = 0;
    // Characters never outnumber bytes.
    qint64 characters = 0;
    bool inParameters = false;
    QString line;
    // One character past the limit tells a line that is too long, without holding all of it.
    while (in.readLineInto(&line, maxLineLength + 1)) {
        ++lineNumber;
        characters += line.size() + 1;
        // The count adds one line end per line even when the last line has none, so a file of
        // exactly maxFileBytes can count one more and must still pass.
        if (characters > maxFileBytes + 1) {
            qCWarning(lcDb).noquote()
                << "[IniManager] Larger than" << maxFileBytes << "bytes, not read:" << path;
            if (error)
                *error = tr("The file is larger than %1 bytes.").arg(maxFileBytes);
            return false;
        }
        // The rest of such a line would come back as the next line and could be taken for an
        // entry, so reading stops.
        if (line.size() > maxLineLength) {
            qCWarning(lcDb).noquote() << "[IniManager] Line" << lineNumber << "longer than"
                                      << maxLineLength << "characters, not read:" << path;
            if (error)
                *error =
                    tr("Line %1 is longer than %2 characters.").arg(lineNumber).arg(maxLineLength);
            return false;
        }
        // Often enough that a megabyte of long lines lies between two looks at Cancel.
        if (lineNumber % 256 == 0) {
            if (cancel && cancel->load(std::memory_order_relaxed))
                return false;
            // Held at 99 because the reported size may be too small; 100 is not stored here.
            if (percent)
                percent->store(int(std::min(99.0, 100.0 * double(file.bytesRead()) / size)),
                               std::memory_order_relaxed);
        }
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'[')) {
            // Any other heading, [Information] for one, closes the section, and a later
            // [Parameters] opens it again.
            inParameters = trimmed.compare(QLatin1String("[Parameters]"), Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inParameters || trimmed.isEmpty() || trimmed.startsWith(u';') ||
            trimmed.startsWith(u'#'))
            continue;
        const QRegularExpressionMatch m = entryPattern.match(trimmed);
        if (!m.hasMatch())
            continue;
        IniEntry entry;
        entry.label = m.captured(1).trimmed();
        entry.address = m.captured(2).trimmed();
        entry.value = m.captured(3).trimmed();
        bool ok = false;
        // A bits field that is no decimal number becomes 0 and the entry is kept, as importEntries
        // does not use it.
        entry.bits = m.captured(4).trimmed().toInt(&ok, 10);
        if (!ok)
            entry.bits = 0;
        entry.format = m.captured(5).trimmed();
        // Blanks alone (a form feed, say) are an empty field, which no entry may have: such a
        // line would be written without the field and not read back.
        if (entry.address.isEmpty() || entry.value.isEmpty() || entry.format.isEmpty())
            continue;
        // Checked before take, so exactly maxEntries entries pass and the next one refuses the
        // whole file.
        if (count == maxEntries) {
            qCWarning(lcDb).noquote()
                << "[IniManager] More than" << maxEntries << "entries, not read:" << path;
            if (error)
                *error = tr("The file holds more than %1 entries, more than there are register "
                            "addresses.")
                             .arg(maxEntries);
            return false;
        }
        ++count;
        take(entry);
    }
    // The loop ends alike at the end of the file, on a cancel and on a read error, so both are
    // asked for here before the result counts as complete.
    if (file.cancelled())
        return false;
    if (!file.errorString().isEmpty()) {
        qCWarning(lcDb).noquote() << "[IniManager] Not read:" << path << file.errorString();
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

// An empty list means either a failure or a file without entries; only *error tells them apart.
// Entries read before a failure are dropped.
QList<IniManager::IniEntry> IniManager::readFile(const QString &path, QString *error)
{
    QList<IniEntry> entries;
    if (!readEntries(
            path, [&entries](IniEntry &entry) { entries.append(std::move(entry)); }, error))
        return {};
    return entries;
}

bool IniManager::writeFile(const QString &path, const QList<IniEntry> &entries, QString *error)
{
    QList<IniEntry> sorted = entries;
    // Stable, so entries with the same address keep their order. Unreadable addresses have the key
    // 0xFFFF and go to the end.
    std::stable_sort(sorted.begin(), sorted.end(), [](const IniEntry &a, const IniEntry &b) {
        return addressKey(a.address) < addressKey(b.address);
    });

    // What the reader would refuse is not written: the earlier file stays.
    const auto refuse = [&path, error](const QString &why) {
        qCWarning(lcDb).noquote() << "[IniManager] Not written:" << path << why;
        if (error)
            *error = why;
        return false;
    };
    if (sorted.size() > maxEntries)
        return refuse(
            tr("More than %1 entries, more than a configuration file holds.").arg(maxEntries));
    // The whole text is built in memory first, so a refusal halfway through the entries has not
    // touched the file.
    QString text = QStringLiteral("[Parameters]\n");
    for (const IniEntry &entry : std::as_const(sorted)) {
        // Prefix and digits are brought to one spelling: "0X1a" and "1a" are both written as 0x1A.
        const QString digits =
            withoutHexPrefix(QStringView(entry.address).trimmed()).toString().toUpper();
        const qsizetype lineStart = text.size();
        text += entry.label + QLatin1String(" = \"0x") + digits + u';' +
                entry.value.trimmed().toUpper() + u';' + QString::number(entry.bits) + u';' +
                entry.format + u'"';
        // Measured before the line feed is added, as the reader also counts a line without its
        // end.
        if (text.size() - lineStart > maxLineLength)
            return refuse(tr("The entry of %1 would be longer than %2 characters, more than a "
                             "configuration file line holds.")
                              .arg(entry.label.left(64))
                              .arg(maxLineLength));
        text += u'\n';
    }
    text += QLatin1String("\n[Information]\n");

    QString reason;
    if (!saveExportText(path, text, &reason)) {
        qCWarning(lcDb).noquote() << "[IniManager] Cannot open for writing:" << path;
        if (error)
            *error = reason;
        return false;
    }
    return true;
}

// Gives the short format code of the .ini file for a Reglist format, looking only at the part
// before the first comma. An empty or unknown format gives X.
QString IniManager::formatFor(const QString &format)
{
    QString f = format.trimmed();
    const qsizetype comma = f.indexOf(u',');
    if (comma >= 0)
        f = f.left(comma).trimmed();
    static const QRegularExpression twoPart(QStringLiteral("^Q([+-]?\\d+)\\.(\\d+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression onePart(QStringLiteral("^Q(\\d+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    QRegularExpressionMatch m = twoPart.match(f);
    // Only the digits after the point are kept: "Q7.8" and "Q-4.8" both give Q8. The number
    // conversion drops leading zeros, so "Q1.08" gives Q8 too.
    if (m.hasMatch())
        return QLatin1Char('Q') + QString::number(m.captured(2).toLongLong());
    m = onePart.match(f);
    if (m.hasMatch())
        return QLatin1Char('Q') + QString::number(m.captured(1).toLongLong());
    if (f.compare(QLatin1String("INT"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("D");
    if (f.compare(QLatin1String("UINT"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("U");
    return QStringLiteral("X");
}
