/*
 * Places single registers in a VarTreeModel from plain strings and records the Reglist message
 * boxes raised meanwhile. addRegister fills a VarEntry and passes it to the tree builder, then
 * looks the node up by path. MessageCatcher takes over the message handler for its own lifetime.
 */
#pragma once

#include "RegisterTreeBuilder.h"
#include "ReglistMessage.h"
#include "ReglistText.h"
#include "VarTreeModel.h"

#include <QPair>
#include <QStringList>
#include <QtTest>

// Small shared helpers of the register database tests.
namespace DatabaseTest {

inline QString fixture(const QString &name)
{
    return TestEnvironment::sourceFile(QStringLiteral("Database/fixtures/") + name);
}

// Places one register through the tree builder and returns its node.
inline VarTreeNode *addRegister(VarTreeModel &model, const QString &name, const QString &address,
                                const QString &format, const QString &property = QString(),
                                const QString &maskOpt = QString(),
                                const QString &group = QStringLiteral("[GROUP 1:G:0]"))
{
    VarEntry entry;
    entry.setText(RegisterTexts::Name, name);
    entry.setText(RegisterTexts::Address, address);
    entry.setText(RegisterTexts::Mask, QStringLiteral("FFFF"));
    entry.setText(RegisterTexts::Format, format);
    entry.setText(RegisterTexts::Property, property);
    entry.setText(RegisterTexts::MaskOpt, maskOpt);
    // The mask options go in twice, as raw text above and parsed here.
    entry.setMaskOptions(parseMaskOptText(maskOpt));
    entry.setText(RegisterTexts::Group, group);
    if (!buildTreeFromVariables(&model, entry))
        return nullptr;
    // The path starts at G, the name in the default group text, so another group needs that same
    // name to be found.
    return model.nodeForPath(QStringLiteral("G.") + name);
}

// Collects the reader's message boxes instead of showing them.
class MessageCatcher
{
public:
    MessageCatcher()
    {
        previous = setReglistMessageHandler([this](const QString &title, const QString &text) {
            messages.append({title, text});
        });
    }
    // Nested catchers must end in reverse order, or an outdated handler is put back.
    ~MessageCatcher() { setReglistMessageHandler(previous); }
    QList<QPair<QString, QString>> messages;

private:
    ReglistMessageHandler previous;
};

} // namespace DatabaseTest
