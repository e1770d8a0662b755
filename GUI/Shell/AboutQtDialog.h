#pragma once

#include <QDialog>

// Help > About Qt: the Qt version the program runs on, the LGPL rights and where the sources are.
class AboutQtDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutQtDialog(QWidget *parent = nullptr);
};
