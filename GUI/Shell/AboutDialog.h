#pragma once

#include <QDialog>

// Help > About VLM Quaysight: product, version and the Qt it runs on, with the licence links.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent = nullptr);
};

// The "Licenses" button of both About dialogs: the licenses folder beside the program, or a box
// naming where it was expected.
void openLicensesFolder(QWidget *parent);
