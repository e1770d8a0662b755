/*
 * Builds a root object over a settings file of its own and gives tests lookups into the main
 * window's tree: a row by its stored id, then the toggle in that row's second column. The settings
 * singleton is pointed at the file before the root is created and reset again once the root is
 * gone.
 */
#pragma once

#include "CommunicationSettings.h"
#include "MainWindow.h"
#include "Quaysight.h"
#include "SerialBusSettings.h"
#include "TestEnvironment.h"
#include "ToggleSlider.h"

#include <QDir>
#include <QTreeWidget>

// A root object with its main window over a fresh settings file.
struct SidebarFixture
{
    SidebarFixture()
    {
        settingsFile = QDir(TestEnvironment::makeFolder(QStringLiteral("settings")))
                           .filePath(QStringLiteral("quaysight.ini"));
        CommunicationSettings::instance()->resetForTests(settingsFile);
        root = std::make_unique<Quaysight>();
        window = root->mainWindow();
        tree = window->findChild<QTreeWidget *>(QStringLiteral("interfaceMenu"));
    }
    ~SidebarFixture()
    {
        // Destroyed explicitly, because members would otherwise outlive this body and the root
        // would still exist during the reset below.
        root.reset();
        CommunicationSettings::instance()->resetForTests(settingsFile);
    }

    // Settings of a present interface, as the adapter manager registers them.
    SerialBusSettings *addInterface(const QString &id, int type, const QString &prettyId)
    {
        auto *settings = new SerialBusSettings(id, prettyId, type);
        CommunicationSettings::instance()->addSettings(settings);
        window->addMenuItem(id, prettyId, prettyId);
        return settings;
    }

    QTreeWidgetItem *interfaceRow(const QString &id) const
    {
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            if (tree->topLevelItem(i)->data(0, MainWindow::ItemIdRole).toString() == id)
                return tree->topLevelItem(i);
        }
        return nullptr;
    }

    // Accepts a null row, so the result of interfaceRow() can be passed straight in; a row without
    // a cell widget also gives null.
    ToggleSlider *toggleOf(QTreeWidgetItem *row) const
    {
        QWidget *cell = row ? tree->itemWidget(row, 1) : nullptr;
        return cell ? cell->findChild<ToggleSlider *>(QStringLiteral("connectToggle")) : nullptr;
    }

    QString settingsFile;
    std::unique_ptr<Quaysight> root;
    MainWindow *window = nullptr;
    QTreeWidget *tree = nullptr;
};
