#pragma once

#include "MaskOption.h"
#include "ReglistMessage.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <atomic>

class VarTreeModel;

// The tab-separated text form of a Reglist.

// Replaces the model's tree and records with the file's content; on failure the model is left as
// it was.
bool readReglistTxt(VarTreeModel *model, const QString &filePath);
// The same read into staging, a new model no view shows, without a message box, so that it can
// run on a thread of its own: a refusal's message goes to *refusal. Stops, false with no
// message, once *cancel is set; *percent follows the share of the file read.
bool parseReglistTxt(VarTreeModel *staging, const QString &filePath, ReglistRefusal *refusal,
                     const std::atomic_bool *cancel = nullptr, std::atomic_int *percent = nullptr);
// A reader's limits, far above any Reglist: a file past either is refused, however it reports its
// size, and the writer keeps the earlier file rather than write one past them.
constexpr qint64 maxReglistTextBytes = qint64(64) << 20;
constexpr qsizetype maxReglistTextLineChars = qsizetype(16) << 20;
// False when there is no model or the file cannot be written.
// False (with the reason in *error) when the file could not be written; the earlier file is
// then kept.
bool writeReglistTxt(const VarTreeModel *model, const QString &filePath, QString *error = nullptr);

QList<MaskOption> parseMaskOptText(const QString &text);
// The mask-options column of the text form: items joined with one blank.
QString maskOptText(const QList<MaskOption> &options);
QVariant typedZero(const QString &format);
// Fields with a TAB, double quote, LF, CR or blanks at either end go between double quotes, their
// quotes doubled.
QString quoteTextField(const QString &text);
// Fields of a register line: NAME, ADDRESS, MASK, MASK OPT, PROPERTY, GROUP, FORMAT, PLOT, UNIT,
// DEBUG; anything after them is skipped.
inline constexpr int TextFieldCount = 10;

struct TextRecord
{
    QStringList fields; // at most TextFieldCount, trailing empty ones dropped
    int line = 0;       // where the record starts, counting from 1
    int fieldCount = 0; // fields on the line, skipped ones included
    bool cut = false;   // the text ends inside the record
};

// The register lines that follow the header, one at a time, with the writer's quoting undone;
// firstLine is the number of the text's first line.
class TextRecordReader
{
public:
    explicit TextRecordReader(QStringView text, int firstLine = 1);
    // False at the end of the text.
    bool next(TextRecord &record);
    qsizetype position() const { return pos; }
    // The line the next record starts on, or after.
    int lineNumber() const { return line; }

private:
    QStringView text;
    qsizetype pos = 0;
    int line = 1;
};

// All of them at once.
QList<TextRecord> parseTextRecords(QStringView text, int firstLine = 1);
