#include "WrappingLabel.h"

#include <QLabel>

void makeWrapping(QLabel *label)
{
    label->setWordWrap(true);
    // Its longest word would still set the window's least width: it takes the width left over,
    // and its height follows from that width.
    QSizePolicy policy = label->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
}
