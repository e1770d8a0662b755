/*
 * Gives a test direct pointers to the input and output widgets of a CustomMessages window, so it
 * can work the window through its controls and read what it shows. The constructor looks
 * everything up once, by child order, button text or object name. A test then sets values through
 * the pointers, enters text with retype or pasteOver, and reads results with texts and listNames.
 * The probe owns none of the widgets, so the window has to outlive it.
 */
#pragma once

#include "CustomMessages.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

// The parts of a custom messages window, found in the order the window builds them.
struct CustomMessagesProbe
{
    CustomMessages *window = nullptr;
    QComboBox *messageList = nullptr;
    QComboBox *nodeBase = nullptr;
    QComboBox *regBase = nullptr;
    QComboBox *size = nullptr;
    QComboBox *command = nullptr;
    QSpinBox *node = nullptr;
    QSpinBox *reg = nullptr;
    QSpinBox *priority = nullptr;
    QSpinBox *messageId = nullptr;
    QLineEdit *name = nullptr;
    QLineEdit *data = nullptr;
    QLineEdit *canId = nullptr;
    QCheckBox *extended = nullptr;
    QPushButton *send = nullptr;
    QLabel *status = nullptr;
    QList<QLineEdit *> payload;
    QList<QLineEdit *> reply;

    explicit CustomMessagesProbe(CustomMessages *w)
        : window(w)
    {
        // Positions follow the window's child order, so a combo box added ahead of these shifts
        // them all. value() gives nullptr past the end of the list instead of asserting.
        const QList<QComboBox *> combos = w->findChildren<QComboBox *>();
        messageList = combos.value(0);
        nodeBase = combos.value(1);
        regBase = combos.value(2);
        size = combos.value(3);
        command = combos.value(4);
        const QList<QSpinBox *> spins = w->findChildren<QSpinBox *>();
        node = spins.value(0);
        reg = spins.value(1);
        priority = spins.value(2);
        messageId = spins.value(3);
        QList<QLineEdit *> edits;
        // A spin box holds a line edit of its own, which would shift the positions below. Edits
        // with an object name, such as the payload and reply cells, are left out as well.
        for (QLineEdit *e : w->findChildren<QLineEdit *>()) {
            if (!qobject_cast<QAbstractSpinBox *>(e->parentWidget()) && e->objectName().isEmpty())
                edits << e;
        }
        name = edits.value(0);
        data = edits.value(1);
        canId = edits.value(2);
        extended = w->findChild<QCheckBox *>();
        for (QPushButton *b : w->findChildren<QPushButton *>()) {
            if (b->text() == QStringLiteral("Send message"))
                send = b;
        }
        status = w->findChild<QLabel *>(QStringLiteral("CustomMessagesStatus"));
        payload = w->findChildren<QLineEdit *>(QStringLiteral("CustomMessagesPayloadCell"));
        reply = w->findChildren<QLineEdit *>(QStringLiteral("CustomMessagesReplyCell"));
    }

    QStringList texts(const QList<QLineEdit *> &cells) const
    {
        QStringList out;
        for (QLineEdit *c : cells)
            out << c->text();
        return out;
    }

    // Starts at 1, so the first entry of the list is not reported.
    QStringList listNames() const
    {
        QStringList out;
        for (int i = 1; i < messageList->count(); ++i)
            out << messageList->itemText(i);
        return out;
    }

    // Types into a line edit as a user would, so textEdited fires.
    static void retype(QLineEdit *edit, const QString &text)
    {
        edit->selectAll();
        // Deleting first matters for an empty text: keyClicks would then type nothing and the old
        // text would stay.
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    // Pastes over the whole text: one edit, as when a user pastes a value.
    static void pasteOver(QLineEdit *edit, const QString &text)
    {
        QGuiApplication::clipboard()->setText(text);
        edit->selectAll();
        edit->paste();
    }
};
