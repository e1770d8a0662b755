#pragma once

#include <QWidget>

class LevelBar;
class QLabel;

// A caption and its value text on one line, with a level bar under them.
class ProgressRow : public QWidget
{
    Q_OBJECT

public:
    explicit ProgressRow(const QString &caption, QWidget *parent = nullptr);

    QLabel *keyLabel() const { return key; }
    QLabel *valueLabel() const { return value; }
    LevelBar *bar() const { return levelBar; }

private:
    QLabel *key = nullptr;
    QLabel *value = nullptr;
    LevelBar *levelBar = nullptr;
};
