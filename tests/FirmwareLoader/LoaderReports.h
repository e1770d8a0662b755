#pragma once

// The local HTTPS server the loader worker's update reports go to, and the reports that reached
// it.

#include "GatewaySettings.h"
#include "GatewayTestServer.h"
#include "ServerTestHelpers.h"
#include "UpdateReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

struct LoaderReports
{
    std::unique_ptr<GatewayTestServer> server;

    // For a test case's start; false when the server did not start.
    bool start()
    {
        server = ServerTest::startServer();
        GatewaySettings::setAccessToken(QStringLiteral("loader-token"));
        return server->isRunning();
    }
    // For each test function: the queue empty, nothing received.
    bool clear()
    {
        if (!FwLoader::UpdateReport::waitIdle(10000) || !FwLoader::UpdateReport::writeQueue({}))
            return false;
        ServerTest::pointSettingsAt(*server);
        server->clearRecords();
        return true;
    }
    QJsonArray posted() const
    {
        QJsonArray reports;
        for (const QJsonValue &r :
             ServerTest::recordsFor(*server, QStringLiteral("/firmware-updates")))
            reports.append(QJsonDocument::fromJson(
                               r.toObject().value(QLatin1String("body")).toString().toUtf8())
                               .object());
        return reports;
    }
};
