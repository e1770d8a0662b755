#pragma once

#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;

// A line edit with a small clear button; what clearing means is up to the handler set.
class ClearableEditor : public QWidget
{
    Q_OBJECT

public:
    explicit ClearableEditor(QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return edit; }
    QPushButton *clearButton() const { return button; }
    void setClearHandler(std::function<void()> handler);

private:
    QLineEdit *edit = nullptr;
    QPushButton *button = nullptr;
    std::function<void()> clearHandler;
};
