// The custom message file: one kept message per line, nine tab-separated fields.
#include "BackgroundLoad.h"
#include "BusToolsLogging.h"
#include "CommunicationSettings.h"
#include "CustomMessages.h"
#include "SaveFileCommit.h"
#include "TabSeparatedText.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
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

// What a read of a file gives back to the window: its new messages and, in file order, the lines
// it passed over with the warning each gets on the log.
struct CustomMessageFileRead
{
    bool opened = false;
    QList<CustomMessage> added;
    struct Skipped
    {
        bool malformed = false;
        QString text;
    };
    QList<Skipped> skipped;
};

// Runs on the reading thread: touches nothing of the window. known: the list when the read
// began, whose names a line of the file may not take again.
CustomMessageFileRead readCustomMessageFile(const QString &path, QList<CustomMessage> known,
                                            bool extendedByDefault,
                                            BackgroundLoad::Control &control)
{
    CustomMessageFileRead read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return read;
    read.opened = true;
    // Looked up once per line: a scan of the list would make a long file take quadratic time.
    QSet<QString> names;
    names.reserve(known.size());
    for (const CustomMessage &k : std::as_const(known))
        names.insert(k.name);
    known = {};
    // Read whole and cut as views: a line costs the two texts it keeps, not one string a field.
    QTextStream in(&file);
    const QString text = in.readAll();
    file.close();
    if (control.cancel)
        return read;
    const qsizetype lines = text.count(u'\n') + 1;
    read.added.reserve(lines);
    names.reserve(names.size() + lines);
    constexpr qsizetype keptFields = 9;
    std::array<QStringView, keptFields> fields;
    qsizetype lineNumber = 0;
    for (const QStringView raw : QStringTokenizer(text, u'\n')) {
        if (++lineNumber % 4096 == 0) {
            if (control.cancel)
                return read;
            control.percent = int(100 * (raw.data() - text.constData()) / (text.size() + 1));
        }
        const QStringView line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        qsizetype fieldCount = 0;
        for (const QStringView field : QStringTokenizer(line, u'\t')) {
            if (fieldCount < keptFields)
                fields[size_t(fieldCount)] = field;
            ++fieldCount;
        }
        const auto field = [&fields](qsizetype i) { return fields[size_t(i)]; };
        if (fieldCount < 6) {
            read.skipped.append({true, line.toString()});
            continue;
        }
        const std::optional<int> commandIndex = commandIndexOf(readHex(field(2)));
        if (!commandIndex) {
            read.skipped.append({false, field(2).toString()});
            continue;
        }
        CustomMessage m;
        m.name = field(0).toString();
        if (names.contains(m.name))
            continue;
        m.nodeAddress = readHex(field(1));
        m.commandIndex = *commandIndex;
        m.reg = readHex(field(3));
        m.sizeIndex = readDecimal(field(4)) != 0 ? 1 : 0;
        m.data = field(5).trimmed().toString();
        m.extended = fieldCount >= 7 ? field(6).trimmed() == QLatin1String("1") : extendedByDefault;
        m.priority = fieldCount >= 8 ? readDecimal(field(7)) : 0;
        m.messageId = fieldCount >= 9 ? readHex(field(8)) : 0;
        names.insert(m.name);
        read.added.append(std::move(m));
    }
    // Room for every line was made: a file of mostly known names leaves much of it unused.
    if (read.added.capacity() > 2 * read.added.size())
        read.added.squeeze();
    return read;
}

} // namespace

BackgroundLoad *CustomMessages::runningLoad() const
{
    return fileLoad;
}

void CustomMessages::loadFromFile(const QString &path)
{
    // A newer request supersedes the one still reading.
    if (fileLoad)
        fileLoad->cancel();
    const bool extendedByDefault = canFrameFormat() == 1;
    const qsizetype knownBefore = messages.size();
    fileLoad = BackgroundLoad::start(
        this, this, tr("Open custom messages"),
        tr("Reading %1\u2026").arg(QFileInfo(path).fileName()),
        [path, known = messages, extendedByDefault](BackgroundLoad::Control &control) mutable {
            return readCustomMessageFile(path, std::move(known), extendedByDefault, control);
        },
        [this, path, knownBefore](CustomMessageFileRead read) {
            fileLoad = nullptr;
            if (!read.opened) {
                setStatus(tr("Failed to open %1").arg(path));
                return;
            }
            for (const CustomMessageFileRead::Skipped &line : std::as_const(read.skipped)) {
                if (line.malformed)
                    qCWarning(lcBusTools).noquote()
                        << "CustomMessages: skipping malformed line:" << line.text;
                else
                    qCWarning(lcBusTools).noquote() << "CustomMessages: unknown cmd" << line.text;
            }
            // Names kept in the form while the file was read come first, as if read before it.
            if (messages.size() > knownBefore) {
                QSet<QString> keptSince;
                for (qsizetype i = knownBefore; i < messages.size(); ++i)
                    keptSince.insert(messages.at(i).name);
                read.added.removeIf(
                    [&keptSince](const CustomMessage &m) { return keptSince.contains(m.name); });
            }
            const qsizetype added = read.added.size();
            if (added > 0) {
                messages.append(std::move(read.added));
                rebuildMessageList();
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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        setStatus(tr("Failed to write %1").arg(path));
        return;
    }
    QTextStream out(&file);
    for (const CustomMessage &m : std::as_const(messages)) {
        const int command = m.commandIndex >= 0 && m.commandIndex < int(commandEntries.size())
                                ? commandEntries[size_t(m.commandIndex)].command
                                : 0;
        out << TabSeparatedText::singleLineField(m.name) << '\t' << hexField(m.nodeAddress, 2)
            << '\t' << hexField(command, 2) << '\t' << hexField(m.reg, 2) << '\t'
            << (m.sizeIndex == 1 ? '1' : '0') << '\t'
            << TabSeparatedText::singleLineField(m.data) << '\t' << (m.extended ? '1' : '0')
            << '\t' << m.priority << '\t' << hexField(m.messageId, 3) << '\n';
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
