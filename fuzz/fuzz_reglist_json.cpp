// The JSON Reglist reader, and the writer's round trip: whatever the reader accepts is written
// so that reading it back gives the same model.
#include "FuzzSupport.h"
#include "ReglistSignature.h"

#include "ReglistJson.h"
#include "ReglistMessage.h"
#include "VarTreeModel.h"

#include <cstdint>

namespace {

QString &lastMessage()
{
    static QString text;
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCore();
    setReglistMessageHandler([](const QString &, const QString &text) { lastMessage() = text; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzSupport::writeScratch(QStringLiteral("in.json"), data, size);
    VarTreeModel first;
    if (!readReglistJson(&first, path))
        return 0;
    // The registers survive a write and a read. Registers that share an address
    // have one record and are written once, so the tree may lose such a duplicate the first
    // time; after that, writing and reading change nothing at all.
    const QString once = FuzzSupport::scratchFolder() + QStringLiteral("/once.json");
    const QString twice = FuzzSupport::scratchFolder() + QStringLiteral("/twice.json");
    FUZZ_CHECK(writeReglistJson(&first, once), QString());
    VarTreeModel second;
    FUZZ_CHECK(readReglistJson(&second, once), lastMessage());
    const QStringList a = ReglistSignature::recordsOf(first, true);
    const QStringList b = ReglistSignature::recordsOf(second, true);
    FUZZ_CHECK(a == b, ReglistSignature::difference(a, b));
    FUZZ_CHECK(writeReglistJson(&second, twice), QString());
    VarTreeModel third;
    FUZZ_CHECK(readReglistJson(&third, twice), lastMessage());
    const QStringList c = ReglistSignature::of(second, true);
    const QStringList d = ReglistSignature::of(third, true);
    FUZZ_CHECK(c == d, ReglistSignature::difference(c, d));
    return 0;
}
