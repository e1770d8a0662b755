#pragma once

#include "PlotChannel.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>

// The numbered channels of one trend pane. Live: the pane's recorder appends samples and trims the
// old ones. File: the channels of a trend CSV file. The mutex guards the channels and the file
// header fields; channelCount, isChannelInUse and channel never lock (the plot reads them while it
// holds the mutex, which is not recursive).
class PlotDataStore
{
public:
    // Longer names in a trend file are refused.
    static constexpr int maxChannelNameLength = 1000;
    // A trend file with more channel columns is refused: each becomes a curve and a legend entry
    // of the pane, and thousands of them would hold the window for minutes.
    static constexpr int maxFileChannels = 1000;
    // A number in a trend file longer than this is refused; the longest a trend file holds is
    // about 320 characters (the largest double written in full).
    static constexpr int maxNumberLength = 1000;

    bool fileMode = false;
    QString fileName;
    double firstTimestamp = -1.0;
    double lastTimestamp = -1.0;
    QList<PlotChannel> channels;
    QMutex mutex;
    quint64 revision = 0;

    int channelCount() const { return int(channels.size()); }
    bool isChannelInUse(int i) const;
    PlotChannel &channel(int i) { return channels[i]; }
    const PlotChannel &channel(int i) const { return channels[i]; }

    void setChannelCount(int n);
    void setChannel(int i, const QString &name, quint8 nodeId, const QColor &color,
                    const QString &key);
    void push(int i, double timeMs, double value);
    void releaseChannel(int i);
    void clear();
    void trimOlderThan(double windowMs);
    // Trims against the given time instead of the clock.
    void trimOlderThan(double windowMs, double nowMs);

    // A trend file as read, apart from any store.
    struct FileContents
    {
        QList<PlotChannel> channels;
        double firstTimestamp = -1.0;
        double lastTimestamp = 0.0;
        QString fileName;
    };

    // The trend CSV file. On failure error (when given) says why; a failed load leaves the store
    // exactly as it was.
    bool saveCsv(const QString &path, QString *error = nullptr);
    bool loadCsv(const QString &path, QString *error = nullptr);
    // The reading half of loadCsv, on any thread. cancel (when given) is looked at between records
    // and ends the read with false and an empty error; percent (when given) follows the read.
    static bool readCsv(const QString &path, FileContents *contents, QString *error = nullptr,
                        const std::atomic_bool *cancel = nullptr,
                        std::atomic_int *percent = nullptr);
    // Enters file mode with what readCsv read.
    void takeFile(FileContents &&contents);

private:
    void setChannelLocked(int i, const QString &name, quint8 nodeId, const QColor &color,
                          const QString &key);
};
