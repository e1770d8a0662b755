// The firmware report queue file: every line that reaches the sender is a JSON object no longer
// than a report, and every other line is kept aside whole: nothing stored is lost. An odd first
// byte repeats the rest three times, for lines longer than a report.
#include "FuzzSupport.h"

#include "UpdateReport.h"

#include <QJsonDocument>

#include <cstdint>

namespace Report = FwLoader::UpdateReport;

namespace {

QList<QByteArray> pieces(const QByteArray &text)
{
    QList<QByteArray> out;
    for (const QByteArray &piece : text.split('\n')) {
        const QByteArray line = piece.trimmed();
        if (!line.isEmpty())
            out << line;
    }
    return out;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCore();
    FuzzSupport::ownDataFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    QByteArray text(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if (data[0] & 1)
        text = text + text + text;
    QDir().mkpath(QFileInfo(Report::queuePath()).absolutePath());
    QFile::remove(Report::setAsidePath());
    FuzzSupport::writeFile(Report::queuePath(), text.constData(), text.size());
    const QList<QByteArray> kept = Report::loadQueue();
    QList<QByteArray> expectedAside;
    qsizetype next = 0;
    for (const QByteArray &line : pieces(text)) {
        if (next < kept.size() && kept.at(next) == line) {
            ++next;
            continue;
        }
        expectedAside << line;
    }
    FUZZ_CHECK(next == kept.size(), QStringLiteral("a kept line is not a line of the file"));
    for (const QByteArray &line : kept)
        FUZZ_CHECK(line.size() <= Report::maxReportBytes && !line.contains('\n') &&
                       QJsonDocument::fromJson(line).isObject(),
                   QString::fromUtf8(line.left(200)));
    const QByteArray aside = contentOf(Report::setAsidePath());
    FUZZ_CHECK(pieces(aside) == expectedAside,
               QString::fromUtf8(aside.left(400)) + QStringLiteral("\n===\n") +
                   QString::fromUtf8(expectedAside.join('\n').left(400)));
    // With lines set aside, the queue holds exactly the reports.
    if (!expectedAside.isEmpty()) {
        QByteArray queued;
        for (const QByteArray &line : kept)
            queued += line + '\n';
        FUZZ_CHECK(contentOf(Report::queuePath()) == queued, QString());
    }
    return 0;
}
