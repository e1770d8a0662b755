#pragma once

#include <QSlider>

// The program's two-position switch: value 0 (off) or 1 (on), flipped by a click or a key, never
// dragged nor turned by the wheel (which scrolls what holds it). Its state is mirrored in the
// dynamic property "on" for the style sheet.
class ToggleSlider : public QSlider
{
    Q_OBJECT

public:
    explicit ToggleSlider(QWidget *parent = nullptr);

    void setOn(bool on);
    void updateOnProperty(int value);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void toggled(bool on);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private slots:
    void onValueChanged(int v);

private:
    void flip();
};
