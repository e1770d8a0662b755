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
    // A trend file is read up to this many bytes, counted as they are read (a pipe or a device
    // reports no size), and up to this many samples: a pane holds each sample as 16 bytes, so it
    // never takes more than about 320 MB, and the plot reduces its samples on the window's
    // thread. The export writes no file past either, so every trend file it writes loads.
    static constexpr qint64 maxFileBytes = qint64(256) * 1024 * 1024;
    static constexpr qint64 maxFileSamples = 20'000'000;
    // A longer record refuses the file (a record is held while it is read): the longest a trend
    // file holds is a header of the most channels with the longest names, about two million
    // characters, and text in a value column is passed over.
    static constexpr qsizetype maxLineLength = 16 * 1024 * 1024;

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
    // The limits a read keeps to; other values only where a test needs a source to end sooner.
    struct ReadLimits
    {
        qint64 bytes = maxFileBytes;
        qint64 samples = maxFileSamples;
        qsizetype lineLength = maxLineLength;
    };

    // The reading half of loadCsv, on any thread. cancel (when given) is looked at between records
    // and blocks and ends the read with false and an empty error, what was read freed; percent
    // (when given) follows the read.
    static bool readCsv(const QString &path, FileContents *contents, QString *error = nullptr,
                        const std::atomic_bool *cancel = nullptr,
                        std::atomic_int *percent = nullptr);
    static bool readCsv(const QString &path, FileContents *contents, QString *error,
                        const std::atomic_bool *cancel, std::atomic_int *percent,
                        const ReadLimits &limits);
    // Enters file mode with what readCsv read.
    void takeFile(FileContents &&contents);
    // The same in pieces, so that the plot reduces a large file a piece at a time: enters file
    // mode with the channels of contents and the first samples; takeMoreSamples moves the rest
    // over, each channel's in order, at most maxSamples a call. Both leave in contents what is
    // still to come and return whether anything is.
    bool takeFilePart(FileContents &contents, qint64 maxSamples);
    bool takeMoreSamples(FileContents &contents, qint64 maxSamples);

private:
    bool takeSamplesLocked(FileContents &contents, qint64 maxSamples);
    void setChannelLocked(int i, const QString &name, quint8 nodeId, const QColor &color,
                          const QString &key);
};
