// Custom-message files: every message read is written so that it reads back, and a second write
// changes nothing more.
#include "FuzzSupport.h"

#include "CustomMessages.h"

#include <QApplication>

#include <cstdint>

namespace {

// One text per message, in list order, so that equal lists mean equal messages and a failure can
// print them. The separator U+001F keeps neighbouring numbers apart: a sizeIndex of 1 with a
// commandIndex of 23 would otherwise read the same as 12 with 3.
QStringList lines(const CustomMessageList &messages)
{
    QStringList out;
    for (const CustomMessage &m : messages)
        out << QStringList{m.name,
                           QString::number(m.nodeAddress),
                           QString::number(m.sizeIndex),
                           QString::number(m.commandIndex),
                           m.data,
                           QString::number(m.reg),
                           QString::number(m.extended),
                           QString::number(m.priority),
                           QString::number(m.messageId)}
                   .join(u'\x1F');
    return out;
}

// The file is read on another thread: until its messages are in the list.
void load(CustomMessages &window, const QString &path)
{
    window.loadFromFile(path);
    // WaitForMoreEvents sleeps until an event arrives instead of spinning, and the condition is
    // tested again after each batch of events.
    while (window.runningLoad())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Qt picks its platform plugin while QApplication is constructed, so this must be set before.
    // The offscreen plugin needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps referring to argc and argv for as long as it exists, hence static storage
    // rather than locals that end with this function.
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
    FuzzSupport::startCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzSupport::writeScratch(QStringLiteral("in.tsv"), data, size);
    const QString once = FuzzSupport::scratchFolder() + QStringLiteral("/once.tsv");
    const QString twice = FuzzSupport::scratchFolder() + QStringLiteral("/twice.tsv");
    CustomMessages first(QStringLiteral("UDP"), QStringLiteral("UDP"));
    load(first, path);
    if (first.savedMessages().isEmpty())
        return 0;
    // The file name is the same in each run, so a file left from an earlier input is removed first
    // and cannot be read as this run's result.
    QFile::remove(once);
    first.saveToFile(once);
    CustomMessages second(QStringLiteral("UDP"), QStringLiteral("UDP"));
    load(second, once);
    FUZZ_CHECK(second.savedMessages().size() == first.savedMessages().size(),
               lines(first.savedMessages()).join(u'\n') + QStringLiteral("\n===\n") +
                   lines(second.savedMessages()).join(u'\n'));
    QFile::remove(twice);
    second.saveToFile(twice);
    CustomMessages third(QStringLiteral("UDP"), QStringLiteral("UDP"));
    load(third, twice);
    // Only now are all the fields compared: both lists come from files that saveToFile wrote,
    // while the first came from arbitrary bytes.
    FUZZ_CHECK(lines(second.savedMessages()) == lines(third.savedMessages()),
               lines(second.savedMessages()).join(u'\n') + QStringLiteral("\n===\n") +
                   lines(third.savedMessages()).join(u'\n'));
    return 0;
}
