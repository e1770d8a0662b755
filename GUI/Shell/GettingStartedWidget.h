#pragma once

#include <QList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QPushButton;
class QVBoxLayout;

// The first-steps guide shown in the empty tab area and by Help > Getting Started. It knows
// neither the manual nor the settings dialog: its creator passes what the buttons do.
class GettingStartedWidget : public QWidget
{
    Q_OBJECT

public:
    struct Actions
    {
        std::function<void()> openInterfaceSettings;
        std::function<void()> openManual;
    };

    GettingStartedWidget(Actions actions, QWidget *parent = nullptr);

    void addStep(QVBoxLayout *layout, const QString &title, const QString &html,
                 const QList<QPushButton *> &buttons);

signals:
    // After the setting has been written.
    void showWhenEmptyChanged(bool show);

public slots:
    // Reloads the box from the setting, without writing or emitting.
    void syncShowWhenEmpty();

private:
    Actions actions;
    QCheckBox *showWhenEmpty = nullptr;
};
