#pragma once

#include "IniManager.h"
#include "Message.h"
#include "NodeLogData.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

class QTimer;

// Reads one node's on-board log (trip counters, trend graphs, histograms) one request at a time
// and, given a report path, writes the PDF report. One object serves one run.
//
// The replies carry no sequence numbers, and the checksums are plain sums that any reordering
// passes. A reply that does not fit what was asked (a list entry after the list's end, a reply
// for an item already read, more words than a record holds) makes that answer disturbed: it is
// read again after the node has fallen quiet, and when it does not come whole in a few tries the
// run ends naming what it could not read. Only a log read whole is handed over. On a datagram
// link, where a disturbed answer can fit as well as a whole one, a list or record counts only
// when two reads in a row agree.
class NodeLogReadout : public QObject
{
    Q_OBJECT

public:
    static constexpr int replyTimeoutMs = 3000;
    static constexpr int trendSampleCount = 1024;
    static constexpr int trendWordCount = trendSampleCount + 1;
    static constexpr int histogramWordCount = 3 + HistogramRecord::binCount + 1;
    // A list longer than the one-byte id space means a node that never ends it.
    static constexpr int maxListLength = 256;
    // Reads of one answer before the run gives it up; on a datagram link an answer counts only
    // when two reads in a row agree.
    static constexpr int maxAttempts = 3;
    static constexpr int maxDatagramReads = 4;
    // On a datagram link: the quiet after an answer looks whole before it is taken (copies and
    // held-back replies still on the way show up in it); the silence inside a record after which
    // its words are taken for held back; the quiet line before an answer is read again and
    // before the run ends; and how far apart a datagram and its copy made at once may arrive.
    static constexpr int settleMs = 100;
    static constexpr int pauseMs = 150;
    static constexpr int quietLineMs = 500;
    static constexpr int orderedQuietLineMs = 100;
    static constexpr int maxQuietWaitMs = 10000;
    static constexpr int copyGapMs = 50;
    // How long a wait that ended asks the interface to read through before going on without it.
    static constexpr int readThroughWaitMs = 2000;

    enum State {
        tripCounterList = 0,
        tripCounterValues = 1,
        trendGraphList = 2,
        trendGraphs = 3,
        histogramList = 4,
        histograms = 5,
        finishedState = 6,
    };

    static constexpr quint8 tripCounterCommand = 'D';
    static constexpr quint8 trendGraphCommand = 'E';
    static constexpr quint8 histogramCommand = 'F';

    NodeLogReadout(uchar nodeId, uchar hostId, QObject *parent = nullptr);

    // A datagram link (UDP) may repeat, reorder and hold back replies: answers are then taken
    // only once the node has fallen quiet, copies are told apart where the whole answer shows
    // them, and a record whose words stop before it is whole is read again.
    void setDatagramLink(bool on) { datagramLink = on; }
    bool isDatagramLink() const { return datagramLink; }

    void start(const QString &reportPath, const NodeLogInfo &info,
               const QList<IniManager::IniEntry> &registerValues);
    int state() const;

public slots:
    void onMessage(const Message &msg);
    // Everything the interface received before steadyMs (QDeadlineTimer::current's clock) has
    // been handed over.
    void onReadThrough(qint64 steadyMs);

signals:
    void writeMessage(const Message &msg);
    void progress(const QString &text);
    void dataReady(const NodeLogData &data);
    void finished(bool ok, const QString &message);
    // Asks the interface to hand over all it holds and answer with onReadThrough: a wait that
    // ended while this program was busy may have replies still on their way to it.
    void readThroughRequested();

private:
    enum Kind { tripKind = 0, trendKind = 1, histogramKind = 2 };
    enum class Wait { none, settle, pause, quiet };

    struct Arrival
    {
        Message msg;
        qint64 atMs = 0;
    };
    // One of the three lists, as far as it has been read.
    struct ListRead
    {
        bool known = false;
        QList<quint8> ids;
        int attempts = 0;
        bool failed = false;
        QString reason;
        QList<Message> lastReading; // the last read that fit, until one agrees with it
    };
    struct ItemRead
    {
        int attempts = 0;
        bool failed = false;
        QString reason;
        QList<Message> lastReading;
    };
    // The answer to the request outstanding.
    struct Answer
    {
        bool active = false;
        Kind kind = tripKind;
        bool list = false;
        quint8 id = 0;
        QList<Arrival> arrivals;
        bool whole = false;
    };
    struct Next
    {
        bool any = false;
        Kind kind = tripKind;
        bool list = false;
        quint8 id = 0;
        int index = 0;
        int count = 0;
    };

    void sendRequest(quint8 command, quint8 id);
    void step();
    Next plan() const;
    void ask(const Next &next);
    bool fitsCurrent(const Message &msg) const;
    void collect(const Message &msg, qint64 nowMs);
    void decide();
    void offer(const QList<Arrival> &reading);
    int allowedReads() const { return datagramLink ? maxDatagramReads : maxAttempts; }
    void onStray(const Message &msg);
    void takeList(const QList<Arrival> &arrivals);
    void takeRecord(const QList<Arrival> &words);
    bool isDone(Kind kind, quint8 id) const;
    void forget(Kind kind, quint8 id);
    void disturbCurrent(const QString &reason);
    void disturbList(Kind kind, const QString &reason);
    void disturbItem(Kind kind, quint8 id, const QString &reason);
    void abandonCurrent();
    void startWait(Wait what, int ms);
    void onWaitOver();
    void waitOver(Wait what);
    void startQuiet(bool beforeEnd);
    int pauseLimitMs() const;
    QString missingText() const;
    void finish();
    void fail(const QString &message);
    void onTimeout();

    quint8 nodeId;
    quint8 hostId;
    bool datagramLink = false;
    bool running = false;
    QTimer *timer;
    QTimer *waitTimer;
    Wait waiting = Wait::none;
    qint64 readThroughAskedMs = -1; // when the wait that ended asked to read through
    bool quietBeforeEnd = false;
    qint64 quietSinceMs = 0;
    bool quietNeeded = false;
    bool endQuietDone = false;
    QElapsedTimer clock;

    ListRead lists[3];
    QHash<quint8, ItemRead> items[3];
    QHash<quint8, quint32> tripValues;
    QHash<quint8, TrendGraphRecord> trends;
    QHash<quint8, HistogramRecord> histogramRecords;
    Answer current;

    NodeLogInfo info;
    QString reportPath;
    QList<IniManager::IniEntry> registerValues;
};
