#pragma once

#include "Message.h"
#include "MessageMonitorRow.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

class FilterHeaderView;
class MessageMonitorFilterProxy;
class MessageMonitorModel;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;

// The traffic of one interface, one row per received or sent message. Messages are queued as
// they come and reach the table in batches, so a busy bus cannot outrun the repaint; queue and
// table are capped, and closing the window only hides it.
class MessageMonitorWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int flushIntervalMs = 150;
    static constexpr int maxRowsPerFlush = 200;
    static constexpr int maxPendingRows = 2000;

    MessageMonitorWindow(const QString &rawId, const QString &displayName,
                         QWidget *parent = nullptr);
    ~MessageMonitorWindow() override;

    QString interfaceId() const { return rawId; }
    int pendingCount() const { return int(pendingRows.size()); }
    bool isPaused() const { return paused; }

public slots:
    void addIncoming(Message msg);
    void addOutgoing(Message msg);
    void flush();
    void onClear();
    void onPause(bool paused);
    void onCopyToClipboard();
    void onResetFilters();
    void onHeaderFilterChanged(int logicalIndex, QList<QVariant> selected);

private:
    void enqueueRow(const MessageMonitorRow &row);
    void refreshFilterOptions();
    void updateCountLabel();

    QString rawId;
    QString displayName;
    QTableView *table = nullptr;
    FilterHeaderView *header = nullptr;
    MessageMonitorModel *model = nullptr;
    MessageMonitorFilterProxy *proxy = nullptr;
    QPushButton *pauseButton = nullptr;
    QPushButton *resetFiltersButton = nullptr;
    QLabel *countLabel = nullptr;
    QTimer *flushTimer = nullptr;
    bool paused = false;
    QList<MessageMonitorRow> pendingRows;
};
