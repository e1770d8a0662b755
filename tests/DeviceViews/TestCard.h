/*
 * Builds a switched-on UiBox that tests fill through bindRows(), which hands ConfigDefs made by
 * def() to the base class's generic binding. The inherited row list is then searched by key with
 * row().
 */
#pragma once

#include "ConfigItemRow.h"
#include "UiBox.h"

#include <QVBoxLayout>

// A concrete card as the device views make them: a configuration container in its content area,
// switched on once built.
class TestCard : public UiBox
{
public:
    explicit TestCard(OnlineDatabase *db, const QString &title = QStringLiteral("Card"),
                      QWidget *parent = nullptr, bool on = true)
        : UiBox(title, db, parent)
    {
        configContainer = new QWidget(content);
        auto *layout = new QVBoxLayout(configContainer);
        layout->setContentsMargins(0, 0, 0, 0);
        contentLayout->addWidget(configContainer);
        // With on false the card keeps whatever switch state the base constructor left.
        if (on)
            setOn(true);
    }

    void bindRows(const QList<ConfigDef> &defs, const ConfigBindOps &ops = {}, int index = -1,
                  bool rebuild = true)
    {
        bindConfigGeneric(model, index, defs, ops, rebuild);
    }
    using UiBox::bindConfigGeneric;
    using UiBox::createPulseDot;

    // Compares the key exactly and returns the first match, or null when no row has it.
    ConfigItemRow *row(const QString &key) const
    {
        for (ConfigItemRow *r : rows) {
            if (r->property("cfgKey").toString() == key)
                return r;
        }
        return nullptr;
    }
};

inline ConfigDef def(const QString &label, const QString &registerName, double step = 0)
{
    ConfigDef d;
    d.label = label;
    d.registerName = registerName;
    d.kind = 2;
    d.step = step;
    return d;
}
