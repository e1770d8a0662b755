#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <utility>

class QTimer;
class VarTreeModel;
class VarTreeView;
struct VarTreeNode;

// Keeps the register values of one connected node current: the initial scan reads every register
// of the Reglist once, in chunks that leave the bus to the node's own stream and wait while writes
// are outstanding; the poll list names the registers the periodic poll reads in turn, one per
// tick: those on view in the register tree and those other views pinned, without the registers
// the node streams by itself. Register numbers are 8 bits on the wire: larger addresses are never
// read.
class RegisterPollList : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultPeriodMs = 50;
    static constexpr int defaultChunkSize = 5;
    static constexpr int chunkPauseMs = 500;
    static constexpr int frameStepDelayMs = 100;

    explicit RegisterPollList(VarTreeView *view, QObject *parent = nullptr);
    ~RegisterPollList() override;

    int period() const { return periodMs; }
    void setPeriod(int ms) { periodMs = ms; }
    // The period the timing rules use: 50 ms when none is set.
    int effectivePeriod() const { return periodMs > 0 ? periodMs : defaultPeriodMs; }
    // A scan read's time-out, counted from when the request went out on the port.
    int readTimeoutMs() const { return effectivePeriod() * 4 + 200; }
    // How long a scan read may wait for the port to send it: past this the port did not carry
    // it, which says nothing of the node.
    int sendWaitLimitMs() const { return std::max(10000, readTimeoutMs() * 20); }
    // How long a read that timed out while nothing was heard from the node waits for news: the
    // interface calls a node that stays silent for 4 s away within about 6 s, and then the read
    // is asked again once the node is back.
    static constexpr int unheardWaitMs = 8000;
    int writeHoldLimitMs() const { return effectivePeriod() * 4 + 500; }

    // The node whose registers it reads, and the interface it is reached through, as its log
    // lines name them.
    void setNodeId(quint8 node) { nodeId = node; }
    void setPortName(const QString &name) { portName = name; }
    void setModel(VarTreeModel *model);
    VarTreeModel *registerModel() const;

    void startInitialScan(int chunkSize);
    // A value of reg came from the node, asked for or not.
    void onRegisterReceived(quint8 reg);
    // Anything at all came from the node.
    void onNodeHeard();
    // The port sent a read of reg to the node: a scan read's time-out runs from here.
    void onReadSent(quint8 reg);
    // The port is gone or the node fell silent: every register still without a value is read
    // again once the node is back (resumeScan), and none of them is held against the node.
    void holdScan();
    void resumeScan();
    void beginWrite();
    void endWrite();
    std::pair<bool, quint16> next();

    void addNodes(const QList<const VarTreeNode *> &nodes);
    void addNames(const QStringList &names);
    void addAddress(quint16 address);
    void removeNode(const VarTreeNode *node);
    void removeNodes(const QList<const VarTreeNode *> &nodes);

    bool isScanning() const { return scanning; }
    int writeHoldCount() const { return writeHold; }
    QList<quint16> pollAddresses() const { return polled; }
    QList<quint16> pinnedAddresses() const { return pinned; }
    QList<quint16> visibleAddresses() const { return visible; }
    // The registers the scan has still to ask for, in the order it will.
    QList<quint16> scanQueue() const;
    int pinCount(quint16 address) const { return pinCounts.value(address); }

public slots:
    void rebuildPollList();

signals:
    void readRegisterReq(uint8_t address);
    void initialScanComplete();

private:
    // Where each register of the scan stands. The scan is over when none is to be asked, on its
    // way or waiting for news of the node.
    enum class ReadState {
        Queued,       // to be asked
        AwaitingSend, // asked; the port has not sent it yet
        OnWire,       // sent; its time-out runs
        Unheard,      // timed out while nothing came from the node: silent node or register?
        Answered,     // the node sent its value
        TimedOut,     // the node talked but left it unanswered
        NotSent,      // the port never carried it
    };
    struct ScanRead
    {
        ReadState state = ReadState::Queued;
        // Which asking of the register a timer belongs to.
        quint64 serial = 0;
        // heardCount when the port sent it.
        quint64 heardAtSend = 0;
    };

    void scanStep();
    void stepAfterAnswer();
    void onReadTimeout(quint8 reg, quint64 serial);
    void onSendWaitOver(quint8 reg, quint64 serial);
    void onUnheardWaitOver(quint8 reg, quint64 serial);
    // A read ended without an answer: the scan goes on, or ends when nothing is left.
    void afterReadEnded();
    bool scanSettled() const;
    bool hasQueued() const;
    void completeScan();
    void reportUnanswered();
    void buildPollList();
    QList<quint16> registerAddressesOf(const QList<const VarTreeNode *> &nodes) const;
    // Addresses the node protocol cannot carry; each is named once in the log.
    bool fitsWire(quint16 address);

    int periodMs = 0;
    QList<quint16> visible;
    QList<quint16> pinned;
    QHash<quint16, int> pinCounts;
    QList<quint16> polled;
    QPointer<VarTreeView> view;
    QPointer<VarTreeModel> model;
    int cursor = -1;
    QTimer *chunkTimer = nullptr;
    int chunkSize = defaultChunkSize;
    int chunkBudget = 0;
    // One row per register the scan reads, in address order.
    QMap<quint8, ScanRead> reads;
    bool scanning = false;
    int writeHold = 0;
    QElapsedTimer writeHoldTimer;
    // The port is gone or the node silent: nothing is asked until it is back.
    bool held = false;
    // Messages heard from the node during the scan.
    quint64 heardCount = 0;
    quint8 nodeId = 0;
    QString portName;
    quint64 nextSerial = 1;
    QSet<quint16> warnedAddresses;
};
