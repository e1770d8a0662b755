#pragma once

#include <QPixmap>
#include <QString>
#include <QStringList>

class QDialog;

// What the two About dialogs differ in; AboutDialogFrame::build lays either out.
struct AboutDialogFrame
{
    QString windowTitle;
    QString objectName;
    int headerHeight = 0;
    QSize logoTileSize;
    QString logoTileName;
    QPixmap logo;
    QString titleBlockName;
    QString name;
    bool nameStyledBackground = false;
    QString version;
    QString subtitle;
    int bodySpacing = 0;
    QStringList bodyTexts;
    int width = 0;

    void build(QDialog *dialog) const;
};
