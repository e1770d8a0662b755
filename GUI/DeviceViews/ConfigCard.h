#pragma once

#include <QGroupBox>
#include <QIcon>

// A group box that paints its own rounded frame, coloured by its object name, with an icon and a
// title set into the top edge. Users add their widgets to body()'s vertical layout.
class ConfigCard : public QGroupBox
{
public:
    ConfigCard(const QString &title, const QIcon &icon, const QString &objectName,
               QWidget *parent = nullptr);
    ~ConfigCard() override;

    void setFrameTop(int v);
    int frameTop() const { return frameTopValue; }
    QWidget *body() const { return bodyWidget; }
    QString cardTitle() const { return titleText; }
    // The pen of a frame name (exact, case-sensitive); other names get a thin translucent white.
    static QPen framePen(const QString &objectName);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString titleText;
    QIcon iconValue;
    int frameTopValue = 9;
    QWidget *bodyWidget = nullptr;
};
