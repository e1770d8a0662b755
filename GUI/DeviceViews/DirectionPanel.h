#pragma once

#include <QWidget>

class ProgressRow;

// One link direction: signal quality, receiver gain and data transfer, each with its bar.
class DirectionPanel : public QWidget
{
    Q_OBJECT

public:
    explicit DirectionPanel(QWidget *parent = nullptr);

    ProgressRow *qualityRow() const { return quality; }
    ProgressRow *gainRow() const { return gain; }
    ProgressRow *transferRow() const { return transfer; }

private:
    ProgressRow *quality = nullptr;
    ProgressRow *gain = nullptr;
    ProgressRow *transfer = nullptr;
};
