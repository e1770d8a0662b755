#pragma once

#include <QIcon>
#include <QString>

class QWidget;

// An icon of ours in the button's own text colours (normal and disabled): it reads on each face
// the style gives the button (an accent button's light face among them) as well as its text does.
QIcon iconInTextColour(const QString &path, QWidget *button);
