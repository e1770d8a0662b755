#pragma once

#include "VarEntry.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <atomic>
#include <optional>

// What a JSON Reglist gives before its tree is built: the configuration-tree lines and the
// register descriptions in file order, their MASK_OPT text not yet composed.
struct ReglistJsonContent
{
    QStringList hierarchy;
    QList<VarEntry> variables;
};

// The content of a document that QJsonDocument parsed and validateReglistJson accepted.
ReglistJsonContent reglistContentOf(const QJsonObject &root);

// One pass over the UTF-8 text straight into the content, for files as Reglist writers make
// them: strings, arrays and objects, each member named once. What it does not read exactly as
// QJsonDocument does (numbers, a repeated member, an odd escape or raw control character, an
// error, a document validation refuses) gives nullopt: the caller then reads the file through
// QJsonDocument, whose reading this one must equal wherever it gives a content.
// Once *cancel is set it stops, with nullopt.
std::optional<ReglistJsonContent> scanReglistJson(QByteArrayView utf8,
                                                  const std::atomic_bool *cancel = nullptr);
