#pragma once

#include <QColor>
#include <QProgressBar>

// A progress bar painted as a rounded pill; in quality mode the fill's colour follows its level
// from red over amber to green.
class LevelBar : public QProgressBar
{
    Q_OBJECT

public:
    explicit LevelBar(QWidget *parent = nullptr);
    ~LevelBar() override;

    void setQualityMode(bool on);
    bool qualityMode() const { return quality; }
    // The filled share of the track, 0 to 1.
    double fraction() const;
    static QColor levelColor(double fraction);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool quality = false;
};
