// The custom message file: one kept message per line, nine tab-separated fields.
#include "BackgroundLoad.h"
#include "BusToolsLogging.h"
#include "CappedFileReader.h"
#include "CommunicationSettings.h"
#include "CustomMessageNameIndex.h"
#include "CustomMessages.h"
#include "SaveFileCommit.h"
#include "TabSeparatedText.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHideEvent>
#include <QProgressDialog>
#include <QSaveFile>
#include <QSet>
#include <QTextStream>

#include <QStringTokenizer>

#include <algorithm>
#include <array>
#include <climits>
#include <optional>

namespace {

const char *const fileFilter =
    QT_TRANSLATE_NOOP("CustomMessages", "Text files (*.txt);;All files (*)");

QString hexField(int value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

int readHex(QStringView field)
{
    bool ok = false;
    const uint value = field.trimmed().toUInt(&ok, 16);
    return ok && value <= uint(INT_MAX) ? int(value) : 0;
}

int readDecimal(QStringView field)
{
    bool ok = false;
    const int value = field.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

std::optional<int> commandIndexOf(int command)
{
    for (size_t i = 0; i < CustomMessages::commandEntries.size(); ++i) {
        if (CustomMessages::commandEntries[i].command == command)
            return int(i);
    }
    return std::nullopt;
}

QString folder()
{
    return CommunicationSettings::instance()->customMsgFolderPath;
}

} // namespace

void CustomMessages::loadFile()
{
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Open custom messages"), folder(), tr(fileFilter));
    if (path.isEmpty())
        return;
    loadFromFile(path);
}

namespace {

// What a read of a file gives back to the window: the list it was read against with the file's
// new messages after it, and, in file order, the lines it passed over with the warning each gets
// on the log.
struct CustomMessageFileRead
{
    bool opened = false;
    QString cause; // why it was not opened, as the system said
    QString refusal; // why the file was not read, naming the line and the limit
    qsizetype skippedUnlogged = 0;
    CustomMessageList messages;
    qsizetype known = 0;
    struct Skipped
    {
        bool malformed = false;
        QString text;
    };
    QList<Skipped> skipped;
};

// Runs on the reading thread: touches nothing of the window. known: the list when the read
// began, whose names a line of the file may not take again.
CustomMessageFileRead readCustomMessageFile(const QString &path, CustomMessageList known,
                                            bool extendedByDefault,
                                            BackgroundLoad::Control &control)
{
    CustomMessageFileRead read;
    // Opened without waiting for a pipe's writer; each read waits in steps that look at Cancel.
    CappedFileReader file(path, &control.cancel);
    if (!file.open()) {
        read.cause = file.errorString();
        return read;
    }
    read.opened = true;
    // Why the reading stopped short: the system's cause, or a file that changed meanwhile.
    const auto failed = [&read, &file] {
        read.refusal = file.errorString();
        read.messages = CustomMessageList();
        return read;
    };
    // Lines counted first, so that the list and the index are made once at their size rather
    // than grown through copies that the allocator may keep.
    qsizetype lines = 0;
    const auto tooManyLines = [&read] {
        read.refusal = QObject::tr("line %1: more than %2 lines")
                           .arg(CustomMessages::maxFileLines + 1)
                           .arg(CustomMessages::maxFileLines);
        read.messages = CustomMessageList();
        return read;
    };
    const auto tooLong = [&read](qsizetype line) {
        read.refusal = QObject::tr("line %1 is longer than %2 characters")
                           .arg(line)
                           .arg(CustomMessages::maxLineLength);
        read.messages = CustomMessageList();
        return read;
    };
    {
        // No character takes more than three bytes of UTF-8 (a pair of them four): a line of
        // more bytes than this is too long, also when no line end ever comes.
        constexpr qsizetype longestLineBytes = 3 * qsizetype(CustomMessages::maxLineLength) + 2;
        qsizetype lineBytes = 0;
        QByteArray block;
        while (!(block = file.read(1 << 16)).isEmpty()) {
            if (control.cancel)
                return read;
            for (qsizetype from = 0;;) {
                const qsizetype end = block.indexOf('\n', from);
                lineBytes += (end < 0 ? block.size() : end) - from;
                if (lineBytes > longestLineBytes)
                    return tooLong(lines + 1);
                if (end < 0)
                    break;
                ++lines;
                lineBytes = 0;
                from = end + 1;
            }
            // Enough to refuse: the rest is not read.
            if (lines >= CustomMessages::maxFileLines + 1)
                return tooManyLines();
        }
        if (control.cancel)
            return read;
        if (!file.errorString().isEmpty())
            return failed();
        ++lines;
        if (!file.rewind()) {
            read.refusal = QObject::tr("the file cannot be read from its start again (%1)")
                               .arg(file.errorString());
            return read;
        }
    }
    read.known = known.size();
    read.messages = std::move(known);
    CustomMessageList &messages = read.messages;
    const qint64 knownTextBytes = messages.textBytes();
    messages.reserve(read.known + lines, knownTextBytes);
    CustomMessageNameIndex names(messages, read.known + lines);
    const qint64 fileSize = std::max<qint64>(file.reportedSize(), 1);
    // The texts' room once a sample of lines shows what a message takes, with a margin: later
    // lines tend to be longer (numbered names), and room never written costs no memory.
    constexpr qsizetype sampleLines = 1024;
    bool textsReserved = false;
    // A line at a time: the file is never held whole, and a line costs the two texts it keeps.
    CappedFileDevice device(file);
    QTextStream in(&device);
    QString raw;
    constexpr qsizetype keptFields = 9;
    std::array<QStringView, keptFields> fields;
    qsizetype lineNumber = 0;
    // One character past the limit tells a line that is too long, without holding all of it.
    while (in.readLineInto(&raw, CustomMessages::maxLineLength + 1)) {
        if (raw.size() > CustomMessages::maxLineLength)
            return tooLong(lineNumber + 1);
        // A file that grew since it was counted is read up to the limit only.
        if (lineNumber == CustomMessages::maxFileLines)
            return tooManyLines();
        // Often enough that a few megabytes of long lines lie between two looks at Cancel.
        if (++lineNumber % 256 == 0) {
            if (control.cancel)
                return read;
            control.percent = int(std::min<qint64>(99, 100 * file.bytesRead() / fileSize));
        }
        const QStringView line = QStringView(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        qsizetype fieldCount = 0;
        for (const QStringView field : QStringTokenizer(line, u'\t')) {
            if (fieldCount < keptFields)
                fields[size_t(fieldCount)] = field;
            ++fieldCount;
        }
        const auto field = [&fields](qsizetype i) { return fields[size_t(i)]; };
        const auto skip = [&read](bool malformed, QStringView text) {
            if (read.skipped.size() < CustomMessages::maxLoggedSkips)
                read.skipped.append({malformed, text.toString()});
            else
                ++read.skippedUnlogged;
        };
        if (fieldCount < 6) {
            skip(true, line);
            continue;
        }
        const std::optional<int> commandIndex = commandIndexOf(readHex(field(2)));
        if (!commandIndex) {
            skip(false, field(2));
            continue;
        }
        const QStringView name = field(0);
        const quint32 nameHash = names.hash(name);
        if (names.contains(name, nameHash))
            continue;
        CustomMessage m;
        m.nodeAddress = readHex(field(1));
        m.commandIndex = *commandIndex;
        m.reg = readHex(field(3));
        m.sizeIndex = readDecimal(field(4)) != 0 ? 1 : 0;
        m.extended = fieldCount >= 7 ? field(6).trimmed() == QLatin1String("1") : extendedByDefault;
        m.priority = fieldCount >= 8 ? readDecimal(field(7)) : 0;
        m.messageId = fieldCount >= 9 ? readHex(field(8)) : 0;
        messages.append(m, name, field(5).trimmed());
        names.insert(messages.size() - 1, nameHash);
        if (!textsReserved && lineNumber >= sampleLines) {
            textsReserved = true;
            const qint64 perLine = (messages.textBytes() - knownTextBytes) / lineNumber + 1;
            messages.reserve(messages.size(), knownTextBytes + perLine * lines * 3 / 2);
        }
    }
    if (control.cancel)
        return read;
    if (!file.errorString().isEmpty())
        return failed();
    messages.squeezeIfSparse();
    return read;
}

} // namespace

BackgroundLoad *CustomMessages::runningLoad() const
{
    return fileLoad;
}

void CustomMessages::hideEvent(QHideEvent *event)
{
    // Left reading, the progress dialog would stay on screen without its window and the file
    // (a pipe without a writer) stay held until quit. A minimised window reads on.
    if (!event->spontaneous() && fileLoad)
        fileLoad->cancel();
    QDialog::hideEvent(event);
}

void CustomMessages::loadFromFile(const QString &path)
{
    // A newer request supersedes the one still reading.
    if (fileLoad)
        fileLoad->cancel();
    const bool extendedByDefault = canFrameFormat() == 1;
    const quint64 revisionBefore = messagesRevision;
    fileLoad = BackgroundLoad::start(
        this, this, tr("Open custom messages"),
        tr("Reading %1\u2026").arg(QFileInfo(path).fileName()),
        [path, known = messages, extendedByDefault](BackgroundLoad::Control &control) mutable {
            return readCustomMessageFile(path, std::move(known), extendedByDefault, control);
        },
        [this, path, revisionBefore](CustomMessageFileRead read) {
            fileLoad = nullptr;
            if (!read.opened) {
                setStatus(tr("Failed to open %1: %2").arg(path, read.cause));
                return;
            }
            if (!read.refusal.isEmpty()) {
                setStatus(tr("Failed to read %1: %2").arg(path, read.refusal));
                return;
            }
            for (const CustomMessageFileRead::Skipped &line : std::as_const(read.skipped)) {
                if (line.malformed)
                    qCWarning(lcBusTools).noquote()
                        << "CustomMessages: skipping malformed line:" << line.text;
                else
                    qCWarning(lcBusTools).noquote() << "CustomMessages: unknown cmd" << line.text;
            }
            if (read.skippedUnlogged > 0)
                qCWarning(lcBusTools).noquote()
                    << "CustomMessages:" << read.skippedUnlogged << "more lines skipped in" << path;
            qsizetype added = read.messages.size() - read.known;
            if (added > 0 && messagesRevision == revisionBefore) {
                // The list the file was read against is still the list: taken over whole.
                changeMessages([this, &read] { messages = std::move(read.messages); });
            } else if (added > 0) {
                // Kept in the form while the file was read: those come first, as if kept before
                // it, and their names are not taken again from the file.
                QSet<QString> keptSince;
                for (qsizetype i = read.known; i < messages.size(); ++i)
                    keptSince.insert(messages.nameAt(i));
                QList<qsizetype> taken;
                for (qsizetype i = read.known; i < read.messages.size(); ++i) {
                    if (!keptSince.contains(read.messages.nameAt(i)))
                        taken.append(i);
                }
                added = taken.size();
                if (added > 0) {
                    changeMessages([this, &read, &taken] {
                        for (const qsizetype i : std::as_const(taken))
                            messages.append(read.messages.at(i));
                    });
                }
            }
            if (added > 0) {
                setStatus(tr("Loaded %1 new message(s) from %2")
                              .arg(added)
                              .arg(QFileInfo(path).fileName()));
            } else {
                setStatus(tr("No new messages found in file."));
            }
        });
}

void CustomMessages::saveFile()
{
    // Keeps what the form shows; an empty name only warns and the list is saved as it is.
    onSaveMessage();
    if (messages.isEmpty()) {
        setStatus(tr("No messages to save."));
        return;
    }
    QDir().mkpath(folder());
    // The dialog asks before an existing file is replaced; the answer is honoured.
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Save custom messages"), folder(), tr(fileFilter));
    if (path.isEmpty())
        return;
    saveToFile(path);
}

void CustomMessages::saveToFile(const QString &path)
{
    // What the reader would refuse is not written: the earlier file stays.
    if (messages.size() > maxFileLines) {
        setStatus(tr("Failed to write %1: more than %2 messages, more than a file of custom "
                     "messages can be read back with; the file was not written")
                      .arg(path)
                      .arg(maxFileLines));
        return;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        setStatus(tr("Failed to write %1").arg(path));
        return;
    }
    QTextStream out(&file);
    qsizetype lineNumber = 0;
    for (const CustomMessage &m : messages) {
        const int command = m.commandIndex >= 0 && m.commandIndex < int(commandEntries.size())
                                ? commandEntries[size_t(m.commandIndex)].command
                                : 0;
        const QString line = TabSeparatedText::singleLineField(m.name) + u'\t' +
                             hexField(m.nodeAddress, 2) + u'\t' + hexField(command, 2) + u'\t' +
                             hexField(m.reg, 2) + u'\t' + (m.sizeIndex == 1 ? u'1' : u'0') + u'\t' +
                             TabSeparatedText::singleLineField(m.data) + u'\t' +
                             (m.extended ? u'1' : u'0') + u'\t' + QString::number(m.priority) +
                             u'\t' + hexField(m.messageId, 3);
        if (line.size() > maxLineLength) {
            file.cancelWriting();
            setStatus(tr("Failed to write %1: line %2 would be longer than %3 characters, more "
                         "than a file of custom messages can be read back with; the file was not "
                         "written")
                          .arg(path)
                          .arg(lineNumber + 1)
                          .arg(maxLineLength));
            return;
        }
        ++lineNumber;
        out << line << '\n';
    }
    if (!commitSaveFile(out, file)) {
        setStatus(tr("Failed to write %1").arg(path));
        return;
    }
    setStatus(tr("%1 %2 message(s) to %3")
                  .arg(tr("Saved"))
                  .arg(messages.size())
                  .arg(QFileInfo(path).fileName()));
}
