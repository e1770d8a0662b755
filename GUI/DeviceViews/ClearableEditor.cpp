/*
 * Lays out a line edit and a button in one row; a click runs the stored handler and changes no
 * text itself.
 */
#include "ClearableEditor.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

ClearableEditor::ClearableEditor(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ClearableEditor"));
    setProperty("kind", QStringLiteral("clearable"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    edit = new QLineEdit(this);
    button = new QPushButton(tr("C"), this);
    button->setProperty("role", QStringLiteral("clear-btn"));
    button->setCursor(Qt::PointingHandCursor);
    layout->addWidget(edit, 1);
    layout->addWidget(button, 0);
    connect(button, &QPushButton::clicked, this, [this] {
        // Looked up at each click, so the handler can be set later; calling an empty std::function
        // would throw.
        if (clearHandler)
            clearHandler();
    });
}

void ClearableEditor::setClearHandler(std::function<void()> handler)
{
    clearHandler = std::move(handler);
}
