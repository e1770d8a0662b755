#pragma once

#include <QList>
#include <QString>
#include <QWidget>

// The first widget of type T below root that shows text (a button, a label, a check box), as a
// user finds it; null when there is none.
template<class T> T *withText(QWidget *root, const QString &text)
{
    const QList<T *> all = root->findChildren<T *>();
    for (T *w : all) {
        if (w->text() == text)
            return w;
    }
    return nullptr;
}
