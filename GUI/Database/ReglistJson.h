#pragma once

#include "MaskOption.h"
#include "ReglistMessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <atomic>

class VarTreeModel;

// The JSON form of a Reglist ("metadata" with "hierarchy", and "variables").

bool validateReglistJson(const QJsonDocument &document, QString *error);
// Replaces the model's tree and records with the file's content; on failure the model is left as
// it was.
bool readReglistJson(VarTreeModel *model, const QString &filePath);
// A larger file is refused before it is read: far larger than any Reglist, and read whole, a
// file past it took more than ten times its size.
constexpr qint64 maxReglistJsonBytes = qint64(64) << 20;
// The same read into staging, a new model no view shows, without a message box (see
// parseReglistTxt).
bool parseReglistJson(VarTreeModel *staging, const QString &filePath, ReglistRefusal *refusal,
                      const std::atomic_bool *cancel = nullptr, std::atomic_int *percent = nullptr);
// False when there is no model or the file cannot be written.
// False (with the reason in *error) when the file could not be written; the earlier file is
// then kept.
bool writeReglistJson(const VarTreeModel *model, const QString &filePath, QString *error = nullptr);

QString readDocText(const QJsonObject &object);
QString composeMaskOptText(const QList<MaskOption> &options);
QString quoteJsonString(const QString &text);
