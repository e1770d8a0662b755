// Command-script files: every step read is written so that it reads back, and a second write
// changes nothing more.
#include "FuzzSupport.h"

#include "CommandScriptModel.h"

#include <cstdint>

namespace {

// The rows come out in model order, so comparing two of these lists checks the number of steps,
// their order and the content of each row at once.
QList<CommandScriptModel::Row> rowsOf(const CommandScriptModel &model)
{
    QList<CommandScriptModel::Row> rows;
    for (int r = 0; r < model.rowCount(); ++r)
        rows << model.rowAt(r);
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzSupport::writeScratch(QStringLiteral("in.tsv"), data, size);
    const QString once = FuzzSupport::scratchFolder() + QStringLiteral("/once.tsv");
    const QString twice = FuzzSupport::scratchFolder() + QStringLiteral("/twice.tsv");
    CommandScriptModel first;
    // A refused load counts as a failure here, so any bytes, even none, must load.
    FUZZ_CHECK(first.loadFile(path), QString());
    FUZZ_CHECK(first.saveFile(once), QString());
    CommandScriptModel second;
    FUZZ_CHECK(second.loadFile(once), QString());
    // The first write may change how a step's text looks, so the first two models are compared by
    // their number of steps only. Row by row equality is asked of the second and third, which both
    // come from written files.
    FUZZ_CHECK(second.rowCount() == first.rowCount(),
               QStringLiteral("%1 steps read back as %2").arg(first.rowCount()).arg(second.rowCount()));
    FUZZ_CHECK(second.saveFile(twice), QString());
    CommandScriptModel third;
    FUZZ_CHECK(third.loadFile(twice), QString());
    FUZZ_CHECK(rowsOf(second) == rowsOf(third), QString());
    return 0;
}
