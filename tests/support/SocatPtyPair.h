#pragma once

#include <QProcess>
#include <QString>

// A connected pair of pseudo-terminals made by socat: what is written to one end is read from
// the other, like a null-modem cable. socat is killed when the pair is stopped or destroyed.
class SocatPtyPair
{
public:
    SocatPtyPair() = default;
    ~SocatPtyPair();
    SocatPtyPair(const SocatPtyPair &) = delete;
    SocatPtyPair &operator=(const SocatPtyPair &) = delete;

    static bool available();
    // Each end also gets a fixed name, a link that goes when the pair stops and comes back with
    // the next start, as a USB serial adapter's device does when it is unplugged and plugged in.
    void setLinks(const QString &firstLink, const QString &secondLink)
    {
        links[0] = firstLink;
        links[1] = secondLink;
    }
    bool start(int timeoutMs = 5000);
    void stop();

    QString first() const { return devices[0]; }
    QString second() const { return devices[1]; }
    QString errorString() const { return error; }

private:
    QProcess process;
    QString devices[2];
    QString links[2];
    QString error;
};
