// The server's answers (the first byte picks one): a list answer gives files and folders with
// names and paths; a feed answer gives acceptable items, raises cursors but never lowers them and
// withdraws ids in both feeds; the answer to a report is judged taken, refused or kept by its
// status alone.
#include "FuzzSupport.h"

#include "GatewayListing.h"
#include "NotificationCenter.h"
#include "UpdateReport.h"

#include <cstdint>
#include <string>

namespace {

void listAnswer(uint8_t how, const std::string &body)
{
    const bool isRoot = how & 1;
    const QString folder = isRoot ? QStringLiteral("/") : QStringLiteral("/firmware/dcdc");
    GatewayListAnswer answer;
    const bool onlyHex = how & 2;
    const bool read = readGatewayListAnswer(
        body, folder, isRoot,
        [onlyHex](const QString &name) {
            return !onlyHex || name.endsWith(QLatin1String(".hex"), Qt::CaseInsensitive);
        },
        answer);
    if (!read) {
        FUZZ_CHECK(answer.files.isEmpty() && answer.folders.isEmpty(), QString());
        return;
    }
    for (const GatewayListing::Entry &file : std::as_const(answer.files)) {
        FUZZ_CHECK(!file.name.isEmpty() && !file.path.isEmpty(), file.name);
        FUZZ_CHECK(!onlyHex || file.name.endsWith(QLatin1String(".hex"), Qt::CaseInsensitive),
                   file.name);
        FUZZ_CHECK(file.size >= -1, file.name);
    }
    for (const QString &path : std::as_const(answer.folders))
        FUZZ_CHECK(!path.isEmpty(), QString());
}

void feedAnswer(uint8_t how, const std::string &body)
{
    const bool restricted = how & 1;
    const bool critical = how & 2;
    const QString key = NotificationCenter::cursorKey(restricted, critical);
    NotificationCenter::FetchResult result;
    const qint64 stored = (how & 4) ? 1000 : 0;
    result.cursors.insert(key, stored);
    result.cursors.insert(QStringLiteral("other"), 7);
    NotificationCenter::readFeedAnswer(body, restricted, critical, result);
    FUZZ_CHECK(result.cursors.value(QStringLiteral("other")) == 7, QString());
    const qint64 cursor = result.cursors.value(key);
    FUZZ_CHECK(cursor >= stored, QString::number(cursor));
    if (!result.log.isEmpty()) {
        FUZZ_CHECK(result.log.startsWith(key + QStringLiteral(": ")) && result.log.endsWith(u' ') &&
                       cursor == stored && result.items.isEmpty(),
                   result.log);
        return;
    }
    for (const Notification &item : std::as_const(result.items)) {
        FUZZ_CHECK(item.id >= 0 && item.id <= cursor && !item.title.isEmpty() &&
                       item.critical == critical && !item.read && !item.kind.isEmpty(),
                   item.key());
        FUZZ_CHECK(item.kind == item.kind.toLower(), item.kind);
    }
    for (const QString &removed : std::as_const(result.removed)) {
        const QString other = (removed.startsWith(u'n') ? u'c' : u'n') + removed.mid(1);
        FUZZ_CHECK(result.removed.contains(other), removed);
    }
}

void reportAnswer(const uint8_t *data, size_t size)
{
    if (size < 3)
        return;
    GatewayClient::Response response;
    response.status = data[0] << 8 | data[1];
    if (data[2] & 1)
        response.error = std::string(reinterpret_cast<const char *>(data + 3), size - 3);
    else
        response.body = std::string(reinterpret_cast<const char *>(data + 3), size - 3);
    const FwLoader::UpdateReport::AnswerVerdict verdict =
        FwLoader::UpdateReport::judgeAnswer(response);
    using Verdict = FwLoader::UpdateReport::AnswerVerdict;
    const int status = response.status;
    const bool refusal = status == 400 || status == 409 || status == 413 || status == 422;
    if (!response.error.empty()) {
        FUZZ_CHECK(verdict.kind == Verdict::Stop, verdict.text);
        return;
    }
    const Verdict::Kind expected = status >= 200 && status <= 299 ? Verdict::Taken
                                   : refusal                      ? Verdict::Refused
                                                                  : Verdict::Stop;
    FUZZ_CHECK(verdict.kind == expected, QString::number(status));
    FUZZ_CHECK(verdict.kind == Verdict::Taken
                   ? verdict.text.isEmpty()
                   : verdict.text == QStringLiteral("HTTP %1").arg(status),
               verdict.text);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string body(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0:
        listAnswer(data[0] / 3, body);
        break;
    case 1:
        feedAnswer(data[0] / 3, body);
        break;
    default:
        reportAnswer(data + 1, size - 1);
        break;
    }
    return 0;
}
