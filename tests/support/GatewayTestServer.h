#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// The local HTTPS stand-in for the maker's server (gateway_server.py), with a throw-away
// certificate authority made by openssl for each instance. Scripted through its control port.
class GatewayTestServer
{
public:
    explicit GatewayTestServer(int listeners = 1);
    ~GatewayTestServer();
    GatewayTestServer(const GatewayTestServer &) = delete;
    GatewayTestServer &operator=(const GatewayTestServer &) = delete;

    bool isRunning() const { return started; }
    QString startError() const { return error; }

    quint16 port(int listener = 0) const { return ports.value(listener); }
    // "127.0.0.1:<port>" of a listener, as the endpoint settings take it.
    QString endpoint(int listener = 0) const;
    // The authority that signed the server's certificate, and one that did not.
    QString caBundle() const;
    QString otherCaBundle() const;

    bool setScript(const QJsonObject &script);
    QJsonArray records() const;
    void clearRecords();
    // Lets stalled and silent answers go on.
    void release();
    QString sha256(const QString &requestPath) const;
    QJsonObject expectedWalk(const QString &listName, int maxFolders, int maxDepth,
                             const QString &suffix = {}) const;

private:
    QByteArray control(const QByteArray &method, const QString &path,
                       const QByteArray &body = {}) const;
    bool makeCertificates();
    bool runOpenssl(const QStringList &arguments);

    QTemporaryDir folder;
    std::unique_ptr<QProcess> process;
    QList<quint16> ports;
    quint16 controlPort = 0;
    bool started = false;
    QString error;
};
