#pragma once

#include <QString>

class VarTreeModel;

// One HTML table with a row of eleven cells per register, in ascending address order; opens in
// spreadsheet programs. False when there is no model or the file cannot be written completely; an
// existing file is then left as it was.
bool writeRegisterHtmlTable(const VarTreeModel *model, const QString &filePath,
                            QString *error = nullptr);
