#pragma once

// The program's application object as the file-reading benchmarks start it: in folders and
// settings of its own, printing only critical lines so that the figures stay readable.

#include "AppStartup.h"
#include "CommunicationSettings.h"
#include "TestEnvironment.h"

#include <QApplication>

#include <cstdio>
#include <memory>

inline std::unique_ptr<QApplication> startQuietApplication(int &argc, char **argv)
{
    TestEnvironment::isolate();
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type >= QtCriticalMsg)
            fprintf(stderr, "%s\n", qPrintable(text.left(300)));
    });
    auto app = AppStartup::startApplication(argc, argv);
    CommunicationSettings::instance()->resetForTests(
        TestEnvironment::makeFolder(QStringLiteral("ini")) + QStringLiteral("/settings.ini"));
    return app;
}
