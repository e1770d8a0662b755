#pragma once

#include <QColor>
#include <QWidget>

class QFrame;

// The schematic at the centre of the motor controller's control card: a DC source, the drive box
// (a real frame the card fills) and the motor, joined by wires; drawn in the active colour while
// the drive runs.
class MCUDriveDiagram : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor wireColor READ wireColor WRITE setWireColor)
    Q_PROPERTY(QColor symbolColor READ symbolColor WRITE setSymbolColor)
    Q_PROPERTY(QColor activeColor READ activeColor WRITE setActiveColor)
    Q_PROPERTY(QColor boxColor READ boxColor WRITE setBoxColor)

public:
    static constexpr double symbolRadius = 22.0;

    explicit MCUDriveDiagram(QWidget *parent = nullptr);

    QFrame *driveBox() const { return box; }
    bool isActive() const { return active; }
    void setActive(bool on);

    QColor wireColor() const { return wire; }
    QColor symbolColor() const { return symbol; }
    QColor activeColor() const { return activeCol; }
    QColor boxColor() const { return boxFill; }
    void setWireColor(const QColor &color);
    void setSymbolColor(const QColor &color);
    void setActiveColor(const QColor &color);
    void setBoxColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFrame *box = nullptr;
    bool active = false;
    QColor wire{117, 144, 168};
    QColor symbol{188, 203, 216};
    QColor activeCol{110, 231, 183};
    QColor boxFill{20, 28, 36};
};
