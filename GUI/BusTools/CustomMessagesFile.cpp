// The custom message file: one kept message per line, nine tab-separated fields.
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

void CustomMessages::loadFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        setStatus(tr("Failed to open %1").arg(path));
        return;
    }
    const bool extendedByDefault = canFrameFormat() == 1;
    int added = 0;
    // Looked up once per line: a scan of the list would make a long file take quadratic time.
    QSet<QString> names;
    names.reserve(messages.size());
    for (const CustomMessage &k : std::as_const(messages))
        names.insert(k.name);
    // Read whole and cut as views: a line costs the two texts it keeps, not one string a field.
    QTextStream in(&file);
    const QString text = in.readAll();
    file.close();
    const qsizetype lines = text.count(u'\n') + 1;
    messages.reserve(messages.size() + lines);
    names.reserve(messages.size() + lines);
    constexpr qsizetype keptFields = 9;
    std::array<QStringView, keptFields> fields;
    for (const QStringView raw : QStringTokenizer(text, u'\n')) {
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
            qCWarning(lcBusTools).noquote() << "CustomMessages: skipping malformed line:" << line;
            continue;
        }
        const std::optional<int> commandIndex = commandIndexOf(readHex(field(2)));
        if (!commandIndex) {
            qCWarning(lcBusTools).noquote() << "CustomMessages: unknown cmd" << field(2);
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
        messages.append(std::move(m));
        ++added;
    }
    // Room for every line was made: a file of mostly known names leaves much of it unused.
    if (messages.capacity() > 2 * messages.size())
        messages.squeeze();
    if (added > 0) {
        rebuildMessageList();
        setStatus(
            tr("Loaded %1 new message(s) from %2").arg(added).arg(QFileInfo(path).fileName()));
    } else {
        setStatus(tr("No new messages found in file."));
    }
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
