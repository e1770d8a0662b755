#pragma once

#include "DatabaseWidget.h"
#include "VarTreeModel.h"

#include <QList>
#include <QModelIndex>

// A node's configuration file (".ini") shown over the node's Reglist: values from the file,
// edited in the tree without writing to the node, saved again or written to the node.
class ConfigDatabase : public DatabaseWidget
{
    Q_OBJECT

public:
    ConfigDatabase(const QString &reglistFile, const QString &iniFile, QWidget *parent = nullptr);

    bool loadIni(const QString &path);

public slots:
    void chooseIniFile();
    void save();
    void saveAs();

signals:
    void writeData(QString address, uint value);
    void registerSaveStatusChanged(quint16 address, VarTreeModel::SaveStatus status);

public:
    QString iniPath;
    // Addresses of the .ini entries applied to the model, in file order.
    QList<quint16> iniAddresses;
    bool idle = true;
    bool awaitingReadBack = false;

private:
    bool writeIni(const QString &path);
    void keepEditedValue(const QModelIndex &index);
};
