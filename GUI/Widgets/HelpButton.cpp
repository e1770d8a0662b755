/*
 * Builds help buttons that pass their anchor to one handler shared by the whole process.
 */
#include "HelpButton.h"

#include <QPushButton>

HelpRequestFunction &helpRequestHandler()
{
    static HelpRequestFunction handler;
    return handler;
}

QPushButton *makeHelpButton(QWidget *owner, const QString &anchor)
{
    if (owner)
        owner->setProperty("helpAnchor", anchor);
    auto *button = new QPushButton(QStringLiteral("?"), owner);
    button->setObjectName(QStringLiteral("HelpButton"));
    button->setFixedSize(22, 22);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(QObject::tr("Help for this view (F1)"));
    // The handler is looked up at each click, so buttons made before it was installed work too.
    // The anchor is copied into the lambda.
    QObject::connect(button, &QPushButton::clicked, button, [button, anchor] {
        const HelpRequestFunction &handler = helpRequestHandler();
        if (handler)
            handler(button, anchor);
    });
    return button;
}
