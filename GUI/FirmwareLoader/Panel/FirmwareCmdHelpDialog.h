#pragma once

#include <QDialog>

// The command language of the Firmware Loader's command line, as a read-only text window.
class FirmwareCmdHelpDialog : public QDialog
{
    Q_OBJECT

public:
    explicit FirmwareCmdHelpDialog(QWidget *parent = nullptr);
};
