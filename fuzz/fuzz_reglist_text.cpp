// The text Reglist reader, and the writer's round trip: whatever the reader accepts is written
// so that reading it back gives the same model, and a refused file leaves the model untouched.
#include "FuzzSupport.h"
#include "ReglistSignature.h"

#include "ReglistMessage.h"
#include "ReglistText.h"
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
    const QString path = FuzzSupport::writeScratch(QStringLiteral("in.txt"), data, size);
    VarTreeModel first;
    if (!readReglistTxt(&first, path)) {
        FUZZ_CHECK(first.records().empty() && first.root()->children.isEmpty(), QString());
        return 0;
    }
    // The registers survive a write and a read. Registers that share an address
    // have one record and are written once, so the tree may lose such a duplicate the first
    // time; after that, writing and reading change nothing at all.
    const QString once = FuzzSupport::scratchFolder() + QStringLiteral("/once.txt");
    const QString twice = FuzzSupport::scratchFolder() + QStringLiteral("/twice.txt");
    FUZZ_CHECK(writeReglistTxt(&first, once), QString());
    VarTreeModel second;
    FUZZ_CHECK(readReglistTxt(&second, once), lastMessage());
    const QStringList a = ReglistSignature::recordsOf(first, false);
    const QStringList b = ReglistSignature::recordsOf(second, false);
    FUZZ_CHECK(a == b, ReglistSignature::difference(a, b));
    FUZZ_CHECK(writeReglistTxt(&second, twice), QString());
    VarTreeModel third;
    FUZZ_CHECK(readReglistTxt(&third, twice), lastMessage());
    const QStringList c = ReglistSignature::of(second, false);
    const QStringList d = ReglistSignature::of(third, false);
    FUZZ_CHECK(c == d, ReglistSignature::difference(c, d));
    return 0;
}
