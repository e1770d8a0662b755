#pragma once

#include <QString>
#include <QStringList>

class VarTreeModel;

// C headers for a node's firmware: the register map, bit masks, the register_t structure and the
// initialiser lists of defaults, property masks and write masks over the 256-slot register bank,
// plus a companion header with one define per register default that the main header includes.
//
// Both return false without a model or when a file cannot be written completely; existing files
// are then left as they were. warnings, when given, receives the reason of a failure and every
// problem that would keep the generated pair from compiling (a name given twice, a register
// without a usable member name, an address that does not read); the files are still written in
// that case, so the user can see and fix the Reglist.
bool generateHeader(const QString &path, const VarTreeModel *model,
                    QStringList *warnings = nullptr);
bool generateConfigHeader(const QString &path, const VarTreeModel *model,
                          QStringList *warnings = nullptr);

// The companion of a main header: Regs.h gives RegsConfig.h in the same folder.
QString configHeaderPath(const QString &headerPath);
