#pragma once

#include <QPointer>
#include <QWidget>

class QComboBox;
class QSpinBox;
class SerialBusSettings;

// The discovery mode and sweep range of one interface, shown inside its sidebar menu. Every
// change is written through to the interface's settings record at once.
class DiscoveryMenuControls : public QWidget
{
    Q_OBJECT

public:
    enum Mode { Passive = 0, Broadcast = 1, Sweep = 2 };

    DiscoveryMenuControls(SerialBusSettings *settings, bool editable, QWidget *parent = nullptr);

private:
    void onModeChanged(int index);
    void onStartChanged(int value);
    void onEndChanged(int value);
    void updateRangeEnabled();

    QPointer<SerialBusSettings> settings;
    bool editable = false;
    QComboBox *modeBox = nullptr;
    QSpinBox *startBox = nullptr;
    QSpinBox *endBox = nullptr;
};
