#pragma once

#include <QPoint>
#include <QWidget>

// A widget the user drags about inside its parent with the left mouse button.
class MovableWidget : public QWidget
{
    Q_OBJECT

public:
    explicit MovableWidget(QWidget *parent = nullptr);
    ~MovableWidget() override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    bool dragging = false;
    QPoint pressPos;
};
