#pragma once

#include <QMap>
#include <QString>

// Program-wide names, paths and lookup tables: built before main, never changed.
namespace Constants {

extern const QString applicationName;
extern const QString applicationVersion;
// Where users reach the maker: the support mailbox and the web page (https).
extern const QString supportEmailAddress;
extern const QString webPageAddress;
extern const QString uiFontPath;
extern const QString styleSheetPath;

extern const QMap<int, QString> interfaceTypeNames;
extern const QMap<int, QString> protocolNames;
extern const QMap<int, QString> modemNames;
extern const QMap<int, QString> enableNames;

// Root of the default data folders: "C:/VLM Tools/VLM Quaysight" on Windows, the same tree below
// the home folder elsewhere.
QString defaultToolsRoot();

} // namespace Constants
