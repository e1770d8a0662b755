#pragma once

#include "MaskOption.h"

#include <QList>
#include <QString>
#include <QVariant>

class VarTreeModel;

// The tab-separated text form of a Reglist.

// Replaces the model's tree and records with the file's content; on failure the model is left as
// it was.
bool readReglistTxt(VarTreeModel *model, const QString &filePath);
// False when there is no model or the file cannot be written.
bool writeReglistTxt(const VarTreeModel *model, const QString &filePath);

QList<MaskOption> parseMaskOptText(const QString &text);
// The mask-options column of the text form: items joined with one blank.
QString maskOptText(const QList<MaskOption> &options);
QVariant typedZero(const QString &format);
// Fields with a TAB, double quote, LF or CR go between double quotes, their quotes doubled.
QString quoteTextField(const QString &text);
// The fields of the register lines that follow the header, with the writer's quoting undone.
QList<QStringList> parseTextRecords(QStringView text);
