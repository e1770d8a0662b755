#pragma once

#include <QTreeWidget>

// The register list of the signal browser and the source of the trend drag format:
// "application/x-signal-name" (the first register's path), "application/x-node-id" (its node id in
// decimal) and "application/x-signal-list" (one "<node id>:<path>" line per register).
class SignalTree : public QTreeWidget
{
    Q_OBJECT

public:
    static constexpr int PathRole = Qt::UserRole;
    static constexpr int IndexRole = 258;
    static constexpr int NodeIdRole = 259;
    static constexpr int PlotTextRole = 260;
    static constexpr int rowPixels = 20;

    explicit SignalTree(QWidget *parent = nullptr);

    QMimeData *mimeData(const QList<QTreeWidgetItem *> &items) const override;
    // The picture that follows the mouse while rows are dragged.
    QPixmap dragPixmap(const QList<QTreeWidgetItem *> &rows) const;

protected:
    void startDrag(Qt::DropActions supportedActions) override;
};
