/*
 * Connects PlotDataStore::readCsv to a BackgroundLoad: the first lambda reads the file into an
 * Outcome, the second receives that Outcome and calls either loaded or failed. Nothing is shared
 * between the two except the Outcome passed on.
 */
#include "TrendFileLoader.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace TrendFileLoader {

namespace {

struct Outcome
{
    bool ok = false;
    QString error;
    PlotDataStore::FileContents contents;
};

} // namespace

BackgroundLoad *start(const QString &path, const QString &title, QWidget *parent, Loaded loaded,
                      Failed failed)
{
    // The path and both callbacks are captured by value because start returns while the reading
    // may still be going on.
    return BackgroundLoad::start(
        parent, parent, title,
        QCoreApplication::translate("TrendFileLoader", "Reading %1…")
            .arg(QFileInfo(path).fileName()),
        [path](BackgroundLoad::Control &control) {
            Outcome outcome;
            // The control's cancel and percent members are handed to the reader by address, so it
            // can see a cancel and report progress while it runs.
            outcome.ok = PlotDataStore::readCsv(path, &outcome.contents, &outcome.error,
                                                &control.cancel, &control.percent);
            return outcome;
        },
        [loaded = std::move(loaded), failed = std::move(failed)](Outcome outcome) {
            if (outcome.ok) {
                if (loaded)
                    loaded(outcome.contents);
            } else if (failed) {
                failed(outcome.error);
            }
        });
}

} // namespace TrendFileLoader
