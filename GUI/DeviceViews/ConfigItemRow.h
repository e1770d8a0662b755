#pragma once

#include "ConfigDef.h"

#include <QWidget>

class QLabel;

// One configuration row: key label, editor and suffix label side by side.
class ConfigItemRow : public QWidget
{
    Q_OBJECT

public:
    explicit ConfigItemRow(const ConfigDef &def, QWidget *parent = nullptr);

    void setEditor(QWidget *editor);

    QLabel *keyLabel = nullptr;
    QLabel *suffixLabel = nullptr;
    QWidget *editor = nullptr;
    bool stretchInserted = false;
    int fixedEditorWidth = 0;
};
