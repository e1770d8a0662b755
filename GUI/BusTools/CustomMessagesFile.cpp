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

#include <algorithm>
#include <climits>
#include <optional>

namespace {

const char *const fileFilter =
    QT_TRANSLATE_NOOP("CustomMessages", "Text files (*.txt);;All files (*)");

QString hexField(int value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

int readHex(const QString &field)
{
    bool ok = false;
    const uint value = field.trimmed().toUInt(&ok, 16);
    return ok && value <= uint(INT_MAX) ? int(value) : 0;
}

int readDecimal(const QString &field)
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
    QTextStream in(&file);
    QString raw;
    while (in.readLineInto(&raw)) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'), Qt::KeepEmptyParts);
        if (fields.size() < 6) {
            qCWarning(lcBusTools).noquote() << "CustomMessages: skipping malformed line:" << line;
            continue;
        }
        const std::optional<int> commandIndex = commandIndexOf(readHex(fields.at(2)));
        if (!commandIndex) {
            qCWarning(lcBusTools).noquote() << "CustomMessages: unknown cmd" << fields.at(2);
            continue;
        }
        CustomMessage m;
        m.name = fields.at(0);
        m.nodeAddress = readHex(fields.at(1));
        m.commandIndex = *commandIndex;
        m.reg = readHex(fields.at(3));
        m.sizeIndex = readDecimal(fields.at(4)) != 0 ? 1 : 0;
        m.data = fields.at(5).trimmed();
        m.extended =
            fields.size() >= 7 ? fields.at(6).trimmed() == QLatin1String("1") : extendedByDefault;
        m.priority = fields.size() >= 8 ? readDecimal(fields.at(7)) : 0;
        m.messageId = fields.size() >= 9 ? readHex(fields.at(8)) : 0;
        if (names.contains(m.name))
            continue;
        names.insert(m.name);
        messages.append(m);
        ++added;
    }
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
