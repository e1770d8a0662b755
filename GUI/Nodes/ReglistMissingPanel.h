#pragma once

#include "HwFwTexts.h"

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

// The card a node page shows while its node is connected but its Reglist has not been found:
// which file is missing and where it was looked for, the node's identity, the state of the server
// search, and Browse, Retry, Open folder and Close node.
class ReglistMissingPanel : public QWidget
{
    Q_OBJECT

public:
    enum GatewayState { Searching, Downloading, NotAvailable, NotReachable, NotUsed };

    ReglistMissingPanel(const HwFwTexts &texts, QWidget *parent = nullptr);

    void setReglistInfo(const QString &fileName, const QString &folder);
    // text: the server file name while downloading, the error when not reachable.
    void setGatewayState(GatewayState state, const QString &text = QString());

    QString folder() const { return folderPath; }

signals:
    void browseRequested();
    void retryRequested();
    void closeRequested();

private:
    QLabel *reglistValue = nullptr;
    QLabel *folderValue = nullptr;
    QLabel *gatewayIcon = nullptr;
    QLabel *gatewayText = nullptr;
    QProgressBar *busyBar = nullptr;
    QPushButton *retryButton = nullptr;
    QPushButton *openFolderButton = nullptr;
    QString folderPath;
};
