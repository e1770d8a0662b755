#pragma once

#include <QIntValidator>

// The baud rates the loader may open a port at. A rate left unfinished or below the lowest
// (typed "50" and the field left) is put back to the last rate the field held, so that neither
// the field nor a job ever shows one the port should not be opened at.
class BaudRateValidator : public QIntValidator
{
    Q_OBJECT

public:
    BaudRateValidator(int bottom, int top, QObject *parent = nullptr);

    void fixup(QString &input) const override;
    // The text as a rate when it is one this validator takes, else the last rate taken.
    int rateOf(const QString &text) const;
    // Remembers rate as the one to go back to; one out of range leaves none.
    void setLastRate(int rate);

private:
    int last = 0;
};
