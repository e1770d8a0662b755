// The JSON Reglist reader, and the writer's round trip: whatever the reader accepts is written
// so that reading it back gives the same registers, DOC and DEFAULT included. Whatever the
// one-pass reading takes, QJsonDocument reads alike.
#include "ReglistContentText.h"
#include "ReglistRoundTrip.h"

#include "ReglistJson.h"
#include "ReglistJsonScan.h"

#include <cstdint>

namespace {

void scanAgreesWithQJsonDocument(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<ReglistJsonContent> content = scanReglistJson(bytes);
    if (!content)
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError, error.errorString());
    FUZZ_CHECK(validateReglistJson(document, nullptr), QString());
    const QStringList scanned = DatabaseTest::reglistContentText(*content);
    const QStringList parsed = DatabaseTest::reglistContentText(reglistContentOf(document.object()));
    FUZZ_CHECK(scanned == parsed, ReglistRoundTrip::difference(scanned, parsed));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ReglistRoundTrip::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    scanAgreesWithQJsonDocument(data, size);
    return ReglistRoundTrip::roundTrip(data, size, readReglistJson, writeReglistJson,
                                       QStringLiteral(".json"), true);
}
