#pragma once

#include "CommandScriptModel.h"
#include "Message.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class BackgroundLoad;
class CommandScriptPlayer;
class QLabel;
class QPushButton;
class QTableView;

// The command script of one interface: a table of steps, script files, and the player's run
// controls. Closing the window only hides it and a run goes on; the interface hub hides it with
// stopAndHide() when the interface is switched off or the program quits, which ends a run.
class CommandScriptWindow : public QWidget
{
    Q_OBJECT

public:
    CommandScriptWindow(const QString &interfaceId, const QString &displayName,
                        QWidget *parent = nullptr);
    ~CommandScriptWindow() override;

    void updateButtons();

    CommandScriptModel *scriptModel() const { return model; }
    CommandScriptPlayer *scriptPlayer() const { return player; }
    QString currentFile() const { return currentPath; }
    // The script file being read, if one is.
    BackgroundLoad *runningLoad() const;
    quint8 ownAddress() const;

signals:
    void sendFrame(Message msg);

public slots:
    void onLoad();
    void onSave();
    void onSaveAs();
    void onRun();
    void onRunOnce();
    void onPause();
    void onStop();
    void onAdvance();
    void onInsertRow();
    void onDeleteRow();
    void onMoveUp();
    void onMoveDown();
    void onCopyRow();
    void onPasteRow();
    void onToggleAllEnabled();
    void onPlayerFinished();
    void onStatusChanged(QString text);

    // Ends a run, then hides the window: nothing is sent on an interface nobody watches.
    void stopAndHide();

protected:
    // Closed or hidden by the hub, the window ends the read it started, with its progress dialog.
    void hideEvent(QHideEvent *event) override;

private:
    int currentRow() const;
    bool saveTo(const QString &path);
    void warn(const QString &title, const QString &text);
    // "Pause" with its icon, or "Resume" while the run is paused.
    void showPauseFace(bool pause);

    QString interfaceId;
    QString displayName;
    CommandScriptModel *model = nullptr;
    CommandScriptPlayer *player = nullptr;
    QTableView *table = nullptr;
    QPushButton *runOnceButton = nullptr;
    QPushButton *runLoopButton = nullptr;
    QPushButton *pauseButton = nullptr;
    QPushButton *stopButton = nullptr;
    QPushButton *advanceButton = nullptr;
    QIcon pauseIcon;
    QLabel *statusLabel = nullptr;
    QString currentPath;
    // The script file being read, off the window's thread.
    QPointer<BackgroundLoad> scriptLoad;
    std::optional<CommandScriptModel::Row> copiedRow;
};
