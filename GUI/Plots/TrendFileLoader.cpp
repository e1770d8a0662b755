#include "TrendFileLoader.h"

#include "BackgroundThreads.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTimer>

struct TrendFileLoader::Shared
{
    std::atomic_bool cancel{false};
    std::atomic_int percent{0};
};

struct TrendFileLoader::Outcome
{
    bool ok = false;
    QString error;
    PlotDataStore::FileContents contents;
};

TrendFileLoader::TrendFileLoader(QWidget *parent)
    : QObject(parent)
    , shared(std::make_shared<Shared>())
{}

TrendFileLoader::~TrendFileLoader()
{
    // The thread finishes on its own; it need not read on for no one.
    shared->cancel = true;
    delete dialog;
}

TrendFileLoader *TrendFileLoader::start(const QString &path, const QString &title, QWidget *parent,
                                        Loaded loaded, Failed failed)
{
    auto *loader = new TrendFileLoader(parent);
    loader->onLoaded = std::move(loaded);
    loader->onFailed = std::move(failed);

    auto *dialog = new QProgressDialog(tr("Reading %1…").arg(QFileInfo(path).fileName()),
                                       tr("Cancel"), 0, 100, parent);
    loader->dialog = dialog;
    dialog->setWindowTitle(title);
    // Not modal: setValue would turn the event loop inside the poll below.
    dialog->setWindowModality(Qt::NonModal);
    dialog->setMinimumDuration(500);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);
    connect(dialog, &QProgressDialog::canceled, loader, &TrendFileLoader::cancel);
    // Shutdown waits for background threads a few seconds only.
    connect(qApp, &QCoreApplication::aboutToQuit, loader, &TrendFileLoader::cancel);

    auto *poll = new QTimer(loader);
    poll->setInterval(100);
    connect(poll, &QTimer::timeout, loader, [loader] {
        if (loader->dialog && !loader->cancelled)
            loader->dialog->setValue(loader->shared->percent.load(std::memory_order_relaxed));
    });
    poll->start();

    runInBackground(
        loader,
        [path, shared = loader->shared] {
            Outcome outcome;
            outcome.ok = PlotDataStore::readCsv(path, &outcome.contents, &outcome.error,
                                                &shared->cancel, &shared->percent);
            return outcome;
        },
        [loader](Outcome outcome) { loader->finish(outcome); });
    return loader;
}

void TrendFileLoader::closeDialog()
{
    // Deleted rather than hidden: its timer would show it again after the minimum duration.
    if (dialog)
        dialog->deleteLater();
    dialog = nullptr;
}

void TrendFileLoader::cancel()
{
    cancelled = true;
    shared->cancel = true;
    closeDialog();
}

void TrendFileLoader::finish(Outcome &outcome)
{
    closeDialog();
    deleteLater();
    if (cancelled)
        return;
    if (outcome.ok) {
        if (onLoaded)
            onLoaded(outcome.contents);
    } else if (onFailed) {
        onFailed(outcome.error);
    }
}
