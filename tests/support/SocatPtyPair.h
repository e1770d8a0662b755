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
    bool start(int timeoutMs = 5000);
    void stop();

    QString first() const { return devices[0]; }
    QString second() const { return devices[1]; }
    QString errorString() const { return error; }

private:
    QProcess process;
    QString devices[2];
    QString error;
};
