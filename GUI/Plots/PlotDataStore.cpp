/*
 * Keeps a trend pane's channels and moves them to and from CSV. Live samples enter by push, in
 * ascending time, and leave by trimOlderThan; saveCsv turns the channels into rows keyed by time.
 * Loading has two halves: readCsv parses into a FileContents without touching a store, then
 * takeFile moves it in at once, or takeFilePart followed by takeMoreSamples, until it returns
 * false, moves it in pieces. The Locked helpers expect the caller to hold the mutex. revision
 * grows when samples are added, cleared or taken from a file.
 */
#include "PlotDataStore.h"

#include "PlotClock.h"
#include "PlotColorRegistry.h"
#include "PlotPalette.h"
#include "TrendCsv.h"

#include "CappedFileReader.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace {

// A field's number, or nothing for text that is no number. A number too large for a double is
// one: QString::toDouble reports it as unparsed but returns an infinity. A field longer than
// PlotDataStore::maxNumberLength is not converted (toDouble takes many seconds over megabytes of
// digits): tooLong tells one written like a number from text.
std::optional<double> numberOf(const QString &field, bool *tooLong)
{
    *tooLong = false;
    if (field.size() > PlotDataStore::maxNumberLength) {
        const auto numeric = [](QChar c) {
            return (c >= u'0' && c <= u'9') || c == u'.' || c == u'+' || c == u'-' || c == u'e' ||
                   c == u'E';
        };
        *tooLong = std::all_of(field.cbegin(), field.cend(), numeric) &&
                   std::any_of(field.cbegin(), field.cend(), [](QChar c) { return c.isDigit(); });
        return std::nullopt;
    }
    bool ok = false;
    const double v = field.toDouble(&ok);
    // "1e999" arrives here as infinity with ok false and is passed on, so that readCsv can refuse
    // it by its place; "abc" gives 0 with ok false and counts as text. "nan" converts with ok true
    // and is refused as a value later.
    if (ok || std::isinf(v))
        return v;
    return std::nullopt;
}

// One block is 1 MiB; between blocks readCsv looks at cancel, checks the byte limit and updates
// percent.
constexpr qint64 readBlockBytes = 1 << 20;

QString tooLargeText(qint64 limit)
{
    return QObject::tr("The file is larger than %1 bytes; a trend pane reads at most that much.")
        .arg(limit);
}

QString tooManySamplesText(qint64 limit)
{
    return QObject::tr("The file holds more than %1 samples; a trend pane holds at most that "
                       "many.")
        .arg(limit);
}

} // namespace

bool PlotDataStore::isChannelInUse(int i) const
{
    return i >= 0 && i < channels.size() && channels[i].inUse;
}

// Shrinking drops channels from the end with their samples; growing leaves the existing ones as
// they are and gives the new ones palette colours. A negative n counts as zero.
void PlotDataStore::setChannelCount(int n)
{
    QMutexLocker lock(&mutex);
    const int old = int(channels.size());
    channels.resize(std::max(0, n));
    for (int i = old; i < n; ++i) {
        channels[i].color = plotPaletteColor(i);
        channels[i].inUse = true;
    }
}

void PlotDataStore::setChannel(int i, const QString &name, quint8 nodeId, const QColor &color,
                               const QString &key)
{
    QMutexLocker lock(&mutex);
    setChannelLocked(i, name, nodeId, color, key);
}

// The mutex is not recursive, so the caller locks it and this must not. Emptying the points lets a
// released channel number be reused without the earlier signal's samples showing up under the new
// name.
void PlotDataStore::setChannelLocked(int i, const QString &name, quint8 nodeId,
                                     const QColor &color, const QString &key)
{
    if (i < 0 || i >= channels.size())
        return;
    PlotChannel &ch = channels[i];
    ch.points.clear();
    ch.name = name;
    ch.nodeId = nodeId;
    ch.key = key;
    // The registry's mutex is taken here while the store's is held. The registry never takes a
    // store's mutex, so the two cannot deadlock.
    const QColor registered = key.isEmpty() ? QColor() : PlotColorRegistry::colorFor(nodeId, key);
    // An explicit colour wins, then the one the user picked for this signal, then the palette
    // entry of the channel number.
    ch.color = color.isValid() ? color : registered.isValid() ? registered : plotPaletteColor(i);
    ch.visible = true;
    ch.inUse = true;
}

// The sample is appended without a look at its time: callers must push each channel in ascending
// time, since trimOlderThan searches the points by bisection. A channel number out of range is
// ignored.
void PlotDataStore::push(int i, double timeMs, double value)
{
    QMutexLocker lock(&mutex);
    if (i < 0 || i >= channels.size())
        return;
    channels[i].points.emplace_back(timeMs, value);
    ++revision;
}

// Only the flag changes: the samples stay until setChannel reuses the number, clear empties it or
// trimming ages them out.
void PlotDataStore::releaseChannel(int i)
{
    QMutexLocker lock(&mutex);
    if (i >= 0 && i < channels.size())
        channels[i].inUse = false;
}

// The channel list keeps its length, names and colours, so channel numbers held elsewhere still
// index it; samples, use flags and the file header go, and the store is back in live mode.
void PlotDataStore::clear()
{
    QMutexLocker lock(&mutex);
    for (PlotChannel &ch : channels) {
        ch.points.clear();
        ch.inUse = false;
    }
    ++revision;
    fileMode = false;
    fileName.clear();
    firstTimestamp = -1.0;
    lastTimestamp = -1.0;
}

void PlotDataStore::trimOlderThan(double windowMs)
{
    trimOlderThan(windowMs, PlotClock::nowMs());
}

void PlotDataStore::trimOlderThan(double windowMs, double nowMs)
{
    QMutexLocker lock(&mutex);
    const double cutoff = nowMs - windowMs;
    for (PlotChannel &ch : channels) {
        // Skips the search when nothing is old enough, and keeps front() from being called on an
        // empty deque.
        if (ch.points.empty() || ch.points.front().x() >= cutoff)
            continue;
        // Finds the first point to keep. With nowMs 10000 and windowMs 3000 the cutoff is 7000: a
        // point at 6900 goes, one at exactly 7000 stays.
        const auto first = std::lower_bound(
            ch.points.begin(), ch.points.end(), cutoff,
            [](const QPointF &p, double t) { return p.x() < t; });
        ch.points.erase(ch.points.begin(), first);
    }
}

bool PlotDataStore::saveCsv(const QString &path, QString *error)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so each early
    // return below leaves an existing file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out.setGenerateByteOrderMark(false);

    // Every sample is written: a channel with several samples in one millisecond gets that
    // many lines with the same time, its k-th sample on the k-th of them.
    std::map<double, QMap<int, QList<double>>> rows;
    int count = 0;
    // What the reader would refuse is not written: the earlier file stays.
    const auto refuse = [error](const QString &why) {
        if (error)
            *error = why + u' ' + QObject::tr("Nothing was written.");
        return false;
    };
    qint64 bytes = 0;
    {
        // The lock covers the checks and the copy into rows. The sample lines are formatted and
        // written after it is released, so push does not wait for them.
        QMutexLocker lock(&mutex);
        count = int(channels.size());
        if (count > maxFileChannels)
            return refuse(QObject::tr("The plot has %1 channels; a trend file is read back with at "
                                      "most %2.")
                              .arg(count)
                              .arg(maxFileChannels));
        QString header = QStringLiteral("Timestamp,DateTime");
        for (int i = 0; i < count; ++i) {
            const QString name = channels[i].name.isEmpty()
                                     ? QStringLiteral("Channel %1").arg(i)
                                     : channels[i].name;
            if (name.size() > maxChannelNameLength)
                return refuse(QObject::tr("The name of channel %1 is longer than %2 characters; "
                                          "a trend file is read back with shorter names only.")
                                  .arg(i)
                                  .arg(maxChannelNameLength));
            header += u',' + TrendCsv::quoteField(QStringLiteral("ch%1:%2").arg(i).arg(name));
        }
        header += u'\n';
        // Names may hold characters outside ASCII, so the header is measured in UTF-8: a degree
        // sign is one character but two bytes.
        bytes += header.toUtf8().size();
        out << header;
        qint64 samples = 0;
        // Counting comes before rows is filled, so a plot with too many samples is refused before
        // the map takes up memory for them. Breaks are left out because they get no row.
        for (const PlotChannel &ch : std::as_const(channels))
            samples += std::count_if(ch.points.cbegin(), ch.points.cend(),
                                     [](const QPointF &p) { return !std::isnan(p.y()); });
        if (samples > maxFileSamples)
            return refuse(QObject::tr("The plot holds %1 samples; a trend file is read back with "
                                      "at most %2.")
                              .arg(samples)
                              .arg(maxFileSamples));
        for (int i = 0; i < count; ++i) {
            for (const QPointF &p : channels[i].points) {
                // The time is converted to qint64 and to a date further down, so one outside the
                // clock's range stops the export here. Breaks are checked too, as this comes
                // before the test for not-a-number.
                if (!TrendCsv::fitsClock(p.x())) {
                    if (error)
                        *error = QObject::tr("Channel %1 holds a time that is not a date "
                                             "(%2 ms since 1970); nothing was written.")
                                     .arg(i)
                                     .arg(p.x());
                    return false;
                }
                // A break in a curve (the node did not answer) is no sample: no row.
                if (!std::isnan(p.y()))
                    rows[p.x()][i].append(p.y());
            }
        }
    }
    // The map yields times in ascending order. If channel 0 has two samples at 1000 and channel 1
    // has one, lines is 2: the first line carries a value for both, the second leaves channel 1's
    // field empty.
    for (const auto &[t, values] : rows) {
        qsizetype lines = 1;
        for (const QList<double> &samples : values)
            lines = std::max(lines, samples.size());
        const QString time = QString::number(t, 'f', 0) + u','
                             + QDateTime::fromMSecsSinceEpoch(qint64(t))
                                   .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        for (qsizetype k = 0; k < lines; ++k) {
            QString line = time;
            for (int i = 0; i < count; ++i) {
                // The separator is written even without a value, so that later channels stay in
                // their columns; readCsv skips the empty field.
                line += u',';
                const auto v = values.constFind(i);
                if (v != values.constEnd() && k < v->size())
                    line += QString::number(v->at(k), 'f', 6);
            }
            line += u'\n';
            // Digits, signs and separators only: a character is a byte.
            bytes += line.size();
            if (bytes > maxFileBytes)
                return refuse(QObject::tr("The file would be larger than %1 bytes, more than a "
                                          "trend file is read back with.")
                                  .arg(maxFileBytes));
            out << line;
        }
    }
    return TrendCsv::finish(out, file, error);
}

// The parse runs without the store's mutex; only takeFile locks it, once the whole file has proved
// readable.
bool PlotDataStore::loadCsv(const QString &path, QString *error)
{
    FileContents contents;
    if (!readCsv(path, &contents, error))
        return false;
    takeFile(std::move(contents));
    return true;
}

bool PlotDataStore::readCsv(const QString &path, FileContents *contents, QString *error,
                            const std::atomic_bool *cancel, std::atomic_int *percent)
{
    return readCsv(path, contents, error, cancel, percent, ReadLimits());
}

// Blocks are decoded and fed to a record reader, which hands each record to the take lambda. The
// lambda returns false to stop and leaves the reason in cancelled, problem or n; the checks after
// the loop turn that into the error. contents is written only on success.
bool PlotDataStore::readCsv(const QString &path, FileContents *contents, QString *error,
                            const std::atomic_bool *cancel, std::atomic_int *percent,
                            const ReadLimits &limits)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    CappedFileReader file(path, cancel);
    if (!file.open())
        return fail(file.errorString());
    // Zero for a pipe or a device: how far the read got is then unknown.
    const qint64 size = file.reportedSize();
    // Read completely first: the store changes only once the file has been taken. The file is
    // read a block at a time and its records taken one by one, so it is held as its samples and
    // one block only; what is counted is what was read, whatever the file is.
    bool headerRead = false;
    int n = 0;
    QList<PlotChannel> loaded;
    double first = -1.0;
    double last = 0.0;
    bool anyRow = false;
    qint64 samples = 0;
    QString problem;
    bool cancelled = false;
    const auto take = [&](const QStringList &fields, qsizetype line) {
        // Relaxed order is enough: the flag carries no other data, and seeing it a record later
        // does no harm.
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            cancelled = true;
            return false;
        }
        if (!headerRead) {
            headerRead = true;
            // The first two columns are the time and its readable date. A header of five fields
            // gives n = 3; one of two or fewer gives 0.
            n = std::max(0, int(fields.size()) - 2);
            if (n > maxFileChannels) {
                problem = QObject::tr("Line %1: the file has %2 channel columns; a trend pane "
                                      "shows at most %3.")
                              .arg(line)
                              .arg(n)
                              .arg(maxFileChannels);
                return false;
            }
            loaded.resize(n);
            for (int i = 0; i < n; ++i) {
                quint8 nodeId = 0;
                loaded[i].name = TrendCsv::channelNameOf(fields.at(i + 2), &nodeId);
                // Curve titles are laid out on every redraw: a name of megabytes would stall the
                // window.
                if (loaded[i].name.size() > maxChannelNameLength) {
                    problem = QObject::tr("Line %1, column %2: the channel name \"%3\" is longer "
                                          "than %4 characters.")
                                  .arg(line)
                                  .arg(i + 3)
                                  .arg(TrendCsv::excerpt(loaded[i].name),
                                       QString::number(maxChannelNameLength));
                    return false;
                }
                loaded[i].nodeId = nodeId;
                loaded[i].color = plotPaletteColor(i);
            }
            // Without channel columns the rows are not worth reading; the stop is reported after
            // the loop, where n is still 0.
            return n > 0;
        }
        // Blank or one-field records are passed over. The second field only has to exist: its date
        // is not read, the first field alone gives the time.
        if (fields.size() < 2)
            return true;
        // Text that is no number is skipped. A number that is no date, or a value that is no
        // finite number, would leave the plot with nothing to show: the file is refused with the
        // place of the first one.
        const QString timeField = fields.at(0).trimmed();
        bool tooLong = false;
        const std::optional<double> time = numberOf(timeField, &tooLong);
        if (tooLong) {
            problem = QObject::tr("Line %1: the time \"%2\" is longer than %3 characters.")
                          .arg(line)
                          .arg(TrendCsv::excerpt(timeField))
                          .arg(maxNumberLength);
            return false;
        }
        if (!time)
            return true;
        const double t = *time;
        if (!TrendCsv::fitsClock(t)) {
            problem = QObject::tr("Line %1: the time \"%2\" is not a date.")
                          .arg(line)
                          .arg(TrendCsv::excerpt(timeField));
            return false;
        }
        // A short row simply gives its last channels no sample, and fields beyond the header's
        // columns are ignored.
        for (int i = 0; i < n && i + 2 < fields.size(); ++i) {
            const QString field = fields.at(i + 2).trimmed();
            const std::optional<double> value = numberOf(field, &tooLong);
            if (tooLong) {
                problem = QObject::tr("Line %1, column %2: \"%3\" is longer than %4 characters.")
                              .arg(line)
                              .arg(i + 3)
                              .arg(TrendCsv::excerpt(field))
                              .arg(maxNumberLength);
                return false;
            }
            if (!value)
                continue;
            // The count runs over all channels together and is checked before the append, so
            // exactly limits.samples fit and the next one refuses the file.
            if (++samples > limits.samples) {
                problem = tooManySamplesText(limits.samples);
                return false;
            }
            const double v = *value;
            if (!std::isfinite(v)) {
                problem = QObject::tr("Line %1, column %2: \"%3\" is not a finite number.")
                              .arg(line)
                              .arg(i + 3)
                              .arg(TrendCsv::excerpt(field));
                return false;
            }
            loaded[i].points.emplace_back(t, v);
        }
        // first and last follow file order: the time of the first accepted row and of the latest,
        // even if a row held no value. anyRow is needed because a time may be any number, -1
        // included.
        if (!anyRow)
            first = t;
        last = t;
        anyRow = true;
        return true;
    };
    TrendCsv::RecordReader records(limits.lineLength);
    // The decoder lives outside the loop because it keeps state: a character whose bytes are split
    // between two blocks is completed with the next one.
    QStringDecoder utf8(QStringDecoder::Utf8);
    qint64 bytesRead = 0;
    bool anyText = false;
    for (bool more = true; more;) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return fail(QString());
        const QByteArray block = file.read(readBlockBytes);
        if (file.cancelled())
            return fail(QString());
        // A file cut or replaced while it was read is refused, never shown as the file.
        if (block.isEmpty() && !file.errorString().isEmpty())
            return fail(file.errorString());
        // An empty block without an error means the end. That pass still calls feed, now with its
        // last argument true, so the reader learns that no more text follows.
        more = !block.isEmpty();
        bytesRead += block.size();
        if (bytesRead > limits.bytes)
            return fail(tooLargeText(limits.bytes));
        // A byte order mark at the start is dropped by the decoder.
        const QString text = utf8(block);
        anyText = anyText || !text.isEmpty();
        // Tests decoded text, not bytes, so a file holding nothing but a byte order mark counts as
        // empty as well.
        if (!anyText && !more)
            return fail(QObject::tr("The file is empty."));
        if (!records.feed(text, take, !more))
            break;
        // Skipped when the size is unknown, which also avoids a division by zero. 64 MiB read of
        // 256 MiB stores 25.
        if (percent && size > 0)
            percent->store(int(100.0 * double(bytesRead) / double(size)),
                           std::memory_order_relaxed);
    }
    // The order of these checks matters. Cancelling comes first to keep the error empty, and the
    // missing-columns test comes last: an overlong header also leaves n at 0 and would otherwise
    // be reported as having no channels.
    if (cancelled)
        return fail(QString());
    if (!problem.isEmpty())
        return fail(problem);
    if (records.tooLong())
        return fail(QObject::tr("Line %1 is longer than %2 characters.")
                        .arg(records.currentRecordLine())
                        .arg(limits.lineLength));
    if (records.unclosedLine() > 0)
        return fail(
            QObject::tr("Line %1: a quoted field is never closed.").arg(records.unclosedLine()));
    if (n == 0)
        return fail(QObject::tr("The file has no channel columns."));

    contents->channels = std::move(loaded);
    contents->firstTimestamp = first;
    contents->lastTimestamp = last;
    contents->fileName = QFileInfo(path).fileName();
    return true;
}

// The sample deques are moved, not copied, so the mutex is held briefly even for a large file;
// contents is spent afterwards.
void PlotDataStore::takeFile(FileContents &&contents)
{
    QMutexLocker lock(&mutex);
    channels = std::move(contents.channels);
    ++revision;
    firstTimestamp = contents.firstTimestamp;
    lastTimestamp = contents.lastTimestamp;
    fileName = std::move(contents.fileName);
    fileMode = true;
}

// Builds the channels with everything but their points, in the same order as in contents, because
// takeSamplesLocked pairs the two lists by index. The full set of curves therefore exists from the
// first piece on.
bool PlotDataStore::takeFilePart(FileContents &contents, qint64 maxSamples)
{
    QMutexLocker lock(&mutex);
    QList<PlotChannel> header;
    header.reserve(contents.channels.size());
    for (const PlotChannel &ch : std::as_const(contents.channels)) {
        PlotChannel empty;
        empty.name = ch.name;
        empty.color = ch.color;
        empty.nodeId = ch.nodeId;
        empty.key = ch.key;
        empty.visible = ch.visible;
        empty.inUse = ch.inUse;
        header.append(std::move(empty));
    }
    // The earlier channels go here, on the window's thread, as with takeFile.
    channels = std::move(header);
    ++revision;
    firstTimestamp = contents.firstTimestamp;
    lastTimestamp = contents.lastTimestamp;
    fileName = contents.fileName;
    fileMode = true;
    return takeSamplesLocked(contents, maxSamples);
}

// Meant to follow takeFilePart with the same contents and with the store's channels not replaced
// in between: samples go to whichever channel has the same index.
bool PlotDataStore::takeMoreSamples(FileContents &contents, qint64 maxSamples)
{
    QMutexLocker lock(&mutex);
    return takeSamplesLocked(contents, maxSamples);
}

// Spends maxSamples channel by channel. With channels of 5 and 4 samples and a budget of 6, the
// first call takes all 5 and then 1, and returns true; the next takes the remaining 3 and returns
// false.
bool PlotDataStore::takeSamplesLocked(FileContents &contents, qint64 maxSamples)
{
    bool left = false;
    bool moved = false;
    const qsizetype n = std::min(contents.channels.size(), channels.size());
    for (qsizetype i = 0; i < n; ++i) {
        std::deque<QPointF> &from = contents.channels[i].points;
        if (from.empty())
            continue;
        // Reached only with samples still waiting, so left is true. A budget of zero or less moves
        // nothing, so a caller looping until false must pass a positive one.
        if (maxSamples <= 0) {
            left = true;
            break;
        }
        std::deque<QPointF> &to = channels[i].points;
        moved = true;
        // Swapping hands over a whole channel without copying. The target must be empty, or the
        // samples it already took would go back into contents.
        if (to.empty() && qint64(from.size()) <= maxSamples) {
            maxSamples -= qint64(from.size());
            to.swap(from);
            continue;
        }
        // At least 1, as the budget is positive and from is not empty here, so each such call
        // makes progress.
        const auto count = qsizetype(std::min<qint64>(maxSamples, qint64(from.size())));
        to.insert(to.end(), from.begin(), from.begin() + count);
        // From the front: the blocks taken over are freed as they go.
        from.erase(from.begin(), from.begin() + count);
        maxSamples -= count;
        left = left || !from.empty();
    }
    if (moved)
        ++revision;
    // Dropping the emptied channels makes a further call harmless: n is then 0 and it returns
    // false.
    if (!left)
        contents.channels.clear();
    return left;
}
