#pragma once

#include <QString>

class VarTreeModel;

// Register description in Markdown: one section per register in ascending address order, with
// its bit fields and their values. False when there is no model or the file cannot be written
// completely; an existing file is then left as it was.
bool writeRegisterMarkdown(const VarTreeModel *model, const QString &filePath,
                           QString *error = nullptr);

// The description text with every @REF(name, address) turned into a link to that register's
// section.
QString linkRefs(const QString &text);

// The anchor of a register's section, as the links of linkRefs name it.
QString registerAnchor(const QString &name, const QString &address);
