#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <limits>

struct ScopeStore;

// The oscilloscope CSV file: "Sample" and one "0xCC:name" column per channel, one line per sample
// index, raw values, empty fields where a channel has no more samples. Fields holding a comma or
// a quote are quoted so that standard CSV readers see the same columns.
namespace ScopeCsv {

// A longer line refuses the file: a recording's line is a few kilobytes at most, and the fields
// of a line are held while it is read.
constexpr qsizetype maxLineLength = 4 * 1024 * 1024;
// The recording counts its samples in an int.
constexpr qint64 maxSamples = std::numeric_limits<int>::max();
// Counted as it is read, so that a pipe or a file still growing ends too; the recording it
// builds stays below the file's size. The writer writes no larger file.
constexpr qint64 maxFileBytes = qint64(256) * 1024 * 1024;

// Writes the whole file or nothing (the old file stays on failure, also when the recording would
// make a file larger than the reader takes).
bool write(const QString &path, const ScopeStore &store, QString *error = nullptr);
// Reads into store (expected empty) and lists the code of every column in order; false with the
// reason when the file cannot be read or holds no channel column or a sample that is not a number.
// What had to be cut to fit (values wider than a sample, more columns than channel codes) is
// loaded cut and said in notes. Safe on any thread: reading stops, false with an empty error,
// once cancel is set; percent follows how far it got.
bool read(const QString &path, ScopeStore &store, QList<uchar> &columnCodes,
          QString *error = nullptr, QStringList *notes = nullptr,
          const std::atomic_bool *cancel = nullptr, std::atomic_int *percent = nullptr);

} // namespace ScopeCsv
