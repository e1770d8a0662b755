#pragma once

#include "ModemRowEntry.h"

#include <QPen>
#include <QWidget>

// A transparent layer over a modem page that draws the link lines: an elbow from the surface box
// to every downhole row and a line between the boxes of a row, each in the pen of the row's link
// state.
class ConnectionOverlay : public QWidget
{
    Q_OBJECT

public:
    struct LinkPen
    {
        QPen pen;
        double opacity = 1.0;
    };

    explicit ConnectionOverlay(QWidget *parent = nullptr);
    ~ConnectionOverlay() override;

    void setSurface(QWidget *widget);
    void setRows(const QList<ModemRowEntry> &rows);
    static LinkPen linkPen(int state);

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void queueUpdate();
    void watchRows(bool install);

    QWidget *surface = nullptr;
    QList<ModemRowEntry> rowList;
};
