#pragma once

#include "Message.h"
#include "ScopeStreamCheck.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class BackgroundLoad;
class OscilloscopeWidget;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QTextEdit;
class QTimer;
class QToolButton;
class VarTreeModel;
struct RegisterRecord;

// A node's on-board oscilloscope: the channel list written to the node's "Oscilloscope channel
// select" register, the manual trigger, the received upload in an OscilloscopeWidget, CSV export
// and load, and a status log. Without a database it only shows a loaded file.
class OscilloscopePanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxSignals = 18;
    static constexpr int rowHeight = 24;

    explicit OscilloscopePanel(QObject *database = nullptr, int nodeId = 0, uchar hostId = 0,
                               QWidget *parent = nullptr);
    ~OscilloscopePanel() override;

    // Prepares the rows for new data and loads the file; false (said in the status log and in
    // error) when it does not load, the shown recording then stays.
    bool loadCsvFile(const QString &path, QString *error = nullptr);
    enum class LoadOutcome { Loaded, Failed, Cancelled };
    // The same, read on a background thread so that a large file does not hold the window: a
    // progress dialog over dialogParent (else this panel's window) after half a second can cancel
    // it. The recording shown stays until the file has read whole; done then hears how it ended.
    void loadCsvFileInBackground(
        const QString &path, QWidget *dialogParent = nullptr,
        std::function<void(LoadOutcome outcome, const QString &error)> done = {});
    BackgroundLoad *runningLoad() const;
    // The export itself, without the dialog; false (said in the status log) when not written.
    bool exportCsvFile(const QString &path);

    // On an interface whose socket counts the datagrams it drops (UDP), a recording is complete
    // only when none was dropped while it streamed; elsewhere only what the channels' lengths
    // show can be judged.
    void setCountsDroppedDatagrams(bool on) { countsDrops = on; }
    bool countsDroppedDatagrams() const { return countsDrops; }
    // On a datagram link (UDP) the network may repeat, reorder and hold back the upload's frames:
    // its samples are then taken once the upload has ended and the node fallen quiet, from how
    // the frames fit the order the node sends its channels in.
    void setDatagramLink(bool on) { datagramLink = on; }
    bool isDatagramLink() const { return datagramLink; }
    // The quiet after the end frame in which copies and held-back frames still come.
    static constexpr int endSettleMs = 500;

    OscilloscopeWidget *scope() const { return widget; }
    QTableWidget *channelTable() const { return table; }
    QTextEdit *statusLog() const { return log; }
    QPushButton *triggerButton() const { return trigger; }
    QToolButton *backgroundButton() const { return background; }
    bool isStreaming() const { return streaming; }
    static QString folder();

signals:
    void writeMessage(Message msg);
    // Asks the interface to read all it holds and answer with onReadThrough.
    void readThroughRequested();

public slots:
    void onMessage(Message msg);
    // The interface's socket dropped this many datagrams, at this place among its messages.
    void onDatagramsDropped(quint32 count);
    // Everything the interface received before steadyMs (QDeadlineTimer::current's clock) has
    // been handed over: a stream that timed out by then is judged.
    void onReadThrough(qint64 steadyMs);
    void onManualTrigger();
    void onClear();
    void onChannelItemChanged(QTableWidgetItem *item);
    void onChannelAdded(uchar channel);
    // Outcomes of the node's writes; the panel's own to the select register set the boxes to what
    // the node holds and say so when it did not take them. writeRefused comes ahead of the
    // write's writeFinalized (false).
    void onWriteRefused(uchar node, uint8_t reg);
    void onWriteFinalized(uchar node, uint8_t reg, bool ok);

private:
    void buildUi();
    void appendLog(const QString &text);
    void onStreamCompleted(int total);
    void onStreamTimeout();
    void beginStream(quint64 dropsBefore);
    void endStream(bool endFrameCame);
    void takeStreamReading(bool &outOfOrder, bool &orderUnchecked);
    int missingInStream() const;
    void exportCsv();
    void loadCsv();
    bool finishLoad(const QString &path, bool loaded, const QString &error,
                    const QStringList &notes);
    Message request(quint8 cmd, quint16 address, quint32 mask) const;
    bool sendable(quint16 address, const QString &what);
    void refreshBackgroundButton();
    void followModel();

    // The channel list (OscilloscopePanelChannels.cpp).
    VarTreeModel *registers() const;
    void rebuildChannels();
    void syncCheckBoxes();
    void applySelectValue(quint32 value);
    void sendSelect(const Message &msg);
    int appendRow(int code, const QString &name, quint32 mask, int at = -1);
    int rowOf(int code) const;
    int rowCode(int row) const;
    quint32 rowMask(int row) const;
    void setStreaming(bool on);
    void resetRows();
    void toggleAllVisible();
    void refreshPlotHeader();
    void refreshSignalHeader();

    QPointer<QObject> database;
    QPointer<VarTreeModel> model;
    quint8 nodeId = 0;
    uchar hostId = 0;
    OscilloscopeWidget *widget = nullptr;
    QTableWidget *table = nullptr;
    QTextEdit *log = nullptr;
    QPushButton *trigger = nullptr;
    QToolButton *background = nullptr;
    QTimer *streamTimer = nullptr;
    quint16 selectAddress = 0;
    bool selectFound = false;
    quint32 cachedSelect = 0;
    int streamSamples = 0;
    QHash<uchar, int> streamCounts; // samples per channel in the current stream
    bool streaming = false;
    QPointer<BackgroundLoad> fileLoad;
    bool countsDrops = false;
    bool datagramLink = false;
    // The frames of the current stream as they came, the channels' lengths before it, how often
    // its end frame came, and what the network made of it.
    QList<ScopeStreamCheck::Arrival> arrivals;
    QHash<uchar, qsizetype> lengthsBefore;
    int endFrames = 0;
    qsizetype streamCopies = 0;
    ScopeStreamCheck::Layout streamLayout = ScopeStreamCheck::Layout::none;
    QTimer *settleTimer = nullptr;
    // Datagrams dropped while the current stream ran, and since the last message outside one.
    quint64 streamDrops = 0;
    quint64 quietDrops = 0;
    // When the stream timed out, while the interface has not yet read through (-1: not).
    qint64 timedOutAtMs = -1;
    bool warnedWideSelect = false;
    // The panel's requests to the select register not yet finalized, oldest first.
    struct SelectRequest
    {
        quint8 cmd = 0;
        bool refused = false;
    };
    QList<SelectRequest> selectRequests;
    int themeListener = -1;
};
