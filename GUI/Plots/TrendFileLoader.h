#pragma once

#include "PlotDataStore.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QProgressDialog;
class QWidget;

// Reads a trend CSV file on a background thread, so that a large file does not hold the window:
// a progress dialog, shown once the read takes longer than half a second, offers to cancel it.
// The outcome comes back on the GUI thread, to loaded or failed, and never after the parent is
// gone or the read was cancelled; then the loader deletes itself.
class TrendFileLoader : public QObject
{
    Q_OBJECT

public:
    using Loaded = std::function<void(PlotDataStore::FileContents &contents)>;
    using Failed = std::function<void(const QString &error)>;

    // title: the progress dialog's window title, that of the command the user chose.
    static TrendFileLoader *start(const QString &path, const QString &title, QWidget *parent,
                                  Loaded loaded, Failed failed);
    ~TrendFileLoader() override;

    QProgressDialog *progressDialog() const { return dialog; }

public slots:
    void cancel();

private:
    struct Shared;
    struct Outcome;

    explicit TrendFileLoader(QWidget *parent);
    void finish(Outcome &outcome);
    void closeDialog();

    std::shared_ptr<Shared> shared;
    QPointer<QProgressDialog> dialog;
    Loaded onLoaded;
    Failed onFailed;
    bool cancelled = false;
};
