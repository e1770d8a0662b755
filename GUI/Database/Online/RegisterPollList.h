#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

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
    int writeHoldLimitMs() const { return effectivePeriod() * 4 + 500; }

    // The node whose registers it reads, as its log lines name it.
    void setNodeId(quint8 node) { nodeId = node; }
    void setModel(VarTreeModel *model);
    VarTreeModel *registerModel() const;

    void startInitialScan(int chunkSize);
    void onRegisterReceived(quint8 reg);
    // The port sent a read of reg to the node: a scan read's time-out runs from here.
    void onReadSent(quint8 reg);
    // The port is gone: what the scan still waits for is read again once the node is back
    // (resumeScan), and no node is blamed for it.
    void holdScanForPort();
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
    QList<quint16> scanQueue() const { return queue; }
    int pinCount(quint16 address) const { return pinCounts.value(address); }

public slots:
    void rebuildPollList();

signals:
    void readRegisterReq(uint8_t address);
    void initialScanComplete();

private:
    void scanStep();
    void stepAfterAnswer();
    void onReadTimeout(quint8 reg, quint64 serial);
    void onSendWaitOver(quint8 reg, quint64 serial);
    void settleRead(quint8 reg);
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
    QList<quint16> queue;
    bool scanning = false;
    int writeHold = 0;
    QElapsedTimer writeHoldTimer;
    // Outstanding scan reads by register, with the serial of their send.
    QHash<quint8, quint64> outstanding;
    // Scan reads that went unanswered, told in one line when the scan's last read is settled.
    QList<quint8> unansweredInScan;
    // Scan reads the port never sent, told apart: they say nothing of the node.
    QList<quint8> notCarriedInScan;
    // Outstanding scan reads the port has sent.
    QSet<quint8> sentReads;
    bool heldForPort = false;
    quint8 nodeId = 0;
    quint64 nextSerial = 1;
    QSet<quint16> warnedAddresses;
};
