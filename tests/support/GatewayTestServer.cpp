/*
 * Starts a Python HTTPS server as a child process and steers it over plain HTTP on a separate
 * control port. The constructor makes the certificates first, since their paths go on the command
 * line, then starts the process and reads its first output line, a JSON object holding the ports.
 * A failed step leaves `started` false and a reason in `error`, so isRunning() has to be asked
 * before a port is used. Later requests go through control(), which opens one connection per call
 * and returns only the body of the answer.
 */
#include "GatewayTestServer.h"

#include "TestChildProcess.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrl>

GatewayTestServer::GatewayTestServer(int listeners)
{
    // runOpenssl() leaves its own message in `error`; the general text covers a folder or
    // extension file that could not be made.
    if (!folder.isValid() || !makeCertificates()) {
        if (error.isEmpty())
            error = QStringLiteral("cannot make the test certificates");
        return;
    }
    process = std::make_unique<QProcess>();
    // Only standard error is passed on to the test output; standard output stays readable here, as
    // the ports arrive on it.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    dieWithTest(*process);
    process->start(QStringLiteral("python3"),
                   {TestEnvironment::sourceFile(QStringLiteral("support/gateway_server.py")),
                    QStringLiteral("--cert"), folder.filePath(QStringLiteral("server.pem")),
                    QStringLiteral("--key"), folder.filePath(QStringLiteral("server.key")),
                    QStringLiteral("--listeners"), QString::number(listeners)});
    if (!process->waitForStarted(10000)) {
        error = QStringLiteral("python3 did not start");
        return;
    }
    // Python's start-up alone can take many seconds on a loaded machine.
    QByteArray line;
    // A read may end inside the line, so pieces are gathered up to the newline. The wait also
    // fails when the process exits, which ends the loop early.
    while (!line.contains('\n') && process->waitForReadyRead(helperProcessWaitMs))
        line += process->readAllStandardOutput();
    const QJsonObject hello = QJsonDocument::fromJson(line.trimmed()).object();
    for (const QJsonValue &p : hello.value(QLatin1String("https")).toArray())
        ports.append(quint16(p.toInt()));
    controlPort = quint16(hello.value(QLatin1String("control")).toInt());
    // Broken or missing JSON gives an empty object, hence control port 0 and no ports. With
    // listeners = 2, a line naming a single https port counts as a failed start too.
    started = controlPort != 0 && ports.size() == listeners;
    if (!started)
        error = QStringLiteral("the test server did not report its ports: ") +
                QString::fromUtf8(line);
}

GatewayTestServer::~GatewayTestServer()
{
    // `process` is null when the certificates failed. The server is stopped here, before the
    // members go and `folder` removes the files it was started with.
    if (process && process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
    }
}

// Blocks for up to 30 s. A program that cannot be started fails the same wait, and the merged
// channels put openssl's own complaint into `error`.
bool GatewayTestServer::runOpenssl(const QStringList &arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(folder.path());
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        error = QStringLiteral("openssl %1 failed: %2")
                    .arg(arguments.join(u' '), QString::fromUtf8(openssl.readAll()));
        return false;
    }
    return true;
}

bool GatewayTestServer::makeCertificates()
{
    const QStringList ecKey = {QStringLiteral("-newkey"), QStringLiteral("ec"),
                               QStringLiteral("-pkeyopt"),
                               QStringLiteral("ec_paramgen_curve:prime256v1"),
                               QStringLiteral("-nodes")};
    // Both authorities are self-signed, but only "ca" signs the server certificate below;
    // "other-ca" has to stay unrelated to it.
    for (const QString &ca : {QStringLiteral("ca"), QStringLiteral("other-ca")}) {
        if (!runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
                        QStringList{QStringLiteral("-keyout"), ca + QStringLiteral(".key"),
                                    QStringLiteral("-out"), ca + QStringLiteral(".pem"),
                                    QStringLiteral("-days"), QStringLiteral("2"),
                                    QStringLiteral("-subj"), QStringLiteral("/CN=Throw-away ") + ca,
                                    QStringLiteral("-addext"),
                                    QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                    QStringLiteral("-addext"),
                                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}))
            return false;
    }
    QFile extensions(folder.filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                     "basicConstraints=CA:FALSE\n"
                     "extendedKeyUsage=serverAuth\n");
    extensions.close();
    // The request has to exist before it can be signed, and && skips the signing when making it
    // failed. The bare file names resolve because runOpenssl() works inside `folder`.
    return runOpenssl(QStringList{QStringLiteral("req")} + ecKey +
                      QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                  QStringLiteral("-out"), QStringLiteral("server.csr"),
                                  QStringLiteral("-subj"), QStringLiteral("/CN=localhost")}) &&
           runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                       QStringLiteral("server.csr"), QStringLiteral("-CA"),
                       QStringLiteral("ca.pem"), QStringLiteral("-CAkey"),
                       QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                       QStringLiteral("-out"), QStringLiteral("server.pem"),
                       QStringLiteral("-days"), QStringLiteral("2"),
                       QStringLiteral("-extfile"), QStringLiteral("server.ext")});
}

QString GatewayTestServer::endpoint(int listener) const
{
    return QStringLiteral("127.0.0.1:%1").arg(port(listener));
}

QString GatewayTestServer::caBundle() const
{
    return folder.filePath(QStringLiteral("ca.pem"));
}

QString GatewayTestServer::otherCaBundle() const
{
    return folder.filePath(QStringLiteral("other-ca.pem"));
}

// Blocks without needing an event loop. The result is empty when the connection fails, when no
// complete header arrives and when the body itself is empty; the status line is not looked at.
QByteArray GatewayTestServer::control(const QByteArray &method, const QString &path,
                                      const QByteArray &body) const
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), controlPort);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(method + ' ' + path.toUtf8() + " HTTP/1.0\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray answer;
    // The answer's length is not parsed: reading goes on until the server closes the connection or
    // stays quiet for 10 s.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    // Bytes that arrived together with the close are still buffered once the loop has seen the
    // state change.
    answer += socket.readAll();
    const qsizetype split = answer.indexOf("\r\n\r\n");
    return split < 0 ? QByteArray() : answer.mid(split + 4);
}

bool GatewayTestServer::setScript(const QJsonObject &script)
{
    // Success means that some body came back, so the server has to answer this request with a
    // non-empty one.
    return !control("POST", QStringLiteral("/script"), QJsonDocument(script).toJson()).isEmpty();
}

QJsonArray GatewayTestServer::records() const
{
    // A failed exchange looks the same as a server that has recorded nothing: an empty array.
    return QJsonDocument::fromJson(control("GET", QStringLiteral("/records"))).array();
}

void GatewayTestServer::clearRecords()
{
    control("POST", QStringLiteral("/reset"));
}

void GatewayTestServer::release()
{
    control("POST", QStringLiteral("/release"));
}

QString GatewayTestServer::sha256(const QString &requestPath) const
{
    // Encoding keeps a '?' or '&' inside the path from being taken as part of this query. A
    // failure gives an empty string.
    return QJsonDocument::fromJson(
               control("GET", QStringLiteral("/sha256?path=") +
                                  QString::fromLatin1(QUrl::toPercentEncoding(requestPath))))
        .object()
        .value(QLatin1String("sha256"))
        .toString();
}

QJsonObject GatewayTestServer::expectedWalk(const QString &listName, int maxFolders,
                                            int maxDepth, const QString &suffix) const
{
    const QString query =
        QStringLiteral("/expected?list=%1&maxFolders=%2&maxDepth=%3&suffix=%4")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(listName)))
            .arg(maxFolders)
            .arg(maxDepth)
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(suffix)));
    return QJsonDocument::fromJson(control("GET", query)).object();
}
