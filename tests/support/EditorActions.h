#pragma once

// What a user does in a register editor's text before confirming it, as the editor tests act it
// out: the same keys for a card, a page and the register tree.
#include "WideSpinBox.h"

#include <QLineEdit>
#include <QSpinBox>
#include <QString>
#include <QtTest>

#include <functional>

namespace EditorActions {

// The text the user types into: a line edit's, or a spin box's own.
inline QLineEdit *textFieldOf(QWidget *editor)
{
    if (auto *edit = qobject_cast<QLineEdit *>(editor))
        return edit;
    return editor ? editor->findChild<QLineEdit *>() : nullptr;
}

// What stands before the number in an editor's text.
inline QString prefixOf(const QWidget *editor)
{
    if (auto *spin = qobject_cast<const QSpinBox *>(editor))
        return spin->prefix();
    if (auto *wide = qobject_cast<const WideSpinBox *>(editor))
        return wide->prefix();
    return QString();
}

// The number in an editor's text: after its prefix ("0x"), when the text begins with it.
inline QString numberIn(const QString &text, const QString &prefix)
{
    return text.startsWith(prefix, Qt::CaseInsensitive) ? text.mid(prefix.size()) : text;
}

// Acts out, from all of the number selected (Ctrl+A, which a spin box with a prefix may keep out
// of the selection), one of:
// - "typed and erased": typed, then erased with Backspace until no number is left;
// - "all erased": erased with one Backspace;
// - "sign only": a minus sign typed over it;
// - "undone": typed, then undone with Ctrl+Z until the text is the one shown before;
// - "stepped back": from the end, Up and then Down;
// - "retyped": the number shown typed again.
// keys gets the keys; pause runs between them. A failed check ends the current test.
inline void act(QWidget *keys, QWidget *editor, const QString &action, const QString &typed,
                const std::function<void()> &pause = {})
{
    QLineEdit *field = textFieldOf(editor);
    QVERIFY(field);
    const QString prefix = prefixOf(editor);
    const auto wait = [&pause] {
        if (pause)
            pause();
    };
    const auto number = [field, &prefix] { return numberIn(field->text(), prefix); };
    QTest::keyClick(keys, Qt::Key_A, Qt::ControlModifier);
    wait();
    const QString shown = field->text();
    const auto type = [&](const QString &text) {
        for (const QChar c : text) {
            QTest::keyClicks(keys, QString(c));
            wait();
        }
    };
    if (action == QLatin1String("typed and erased")) {
        type(typed);
        QVERIFY(!number().isEmpty());
        for (int i = 0; i < 20 && !number().isEmpty(); ++i) {
            QTest::keyClick(keys, Qt::Key_Backspace);
            wait();
        }
        QCOMPARE(number(), QString());
    } else if (action == QLatin1String("all erased")) {
        QTest::keyClick(keys, Qt::Key_Backspace);
        QCOMPARE(number(), QString());
    } else if (action == QLatin1String("sign only")) {
        type(QStringLiteral("-"));
        QCOMPARE(number(), QStringLiteral("-"));
    } else if (action == QLatin1String("undone")) {
        type(typed);
        QVERIFY(field->text() != shown);
        for (int i = 0; i < 10 && field->text() != shown; ++i) {
            QTest::keyClick(keys, Qt::Key_Z, Qt::ControlModifier);
            wait();
        }
        QCOMPARE(field->text(), shown);
    } else if (action == QLatin1String("stepped back")) {
        QTest::keyClick(keys, Qt::Key_End);
        QTest::keyClick(keys, Qt::Key_Up);
        QVERIFY(field->text() != shown);
        wait();
        QTest::keyClick(keys, Qt::Key_Down);
        QCOMPARE(field->text(), shown);
    } else if (action == QLatin1String("retyped")) {
        const bool prefixSelected = field->selectedText().startsWith(prefix, Qt::CaseInsensitive);
        type(prefixSelected ? shown : numberIn(shown, prefix));
        QCOMPARE(field->text(), shown);
    } else {
        QFAIL(qPrintable(QStringLiteral("no such action: ") + action));
    }
}

// "Return", "Enter" (the keypad's) or "Tab".
inline void confirm(QWidget *keys, const QString &key)
{
    if (key == QLatin1String("Enter"))
        QTest::keyClick(keys, Qt::Key_Enter, Qt::KeypadModifier);
    else if (key == QLatin1String("Tab"))
        QTest::keyClick(keys, Qt::Key_Tab);
    else
        QTest::keyClick(keys, Qt::Key_Return);
}

} // namespace EditorActions
