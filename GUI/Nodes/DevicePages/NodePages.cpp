/*
 * Registers a page factory for each of three node kinds in the shared hooks, so a page can be
 * created from its kind alone.
 */
#include "NodePages.h"

#include "AppHooks.h"
#include "DCDC.h"
#include "NodeType.h"
#include "Rotek.h"
#include "Tarvel.h"

namespace NodePages {

namespace {

// Serves any page class whose constructor takes these six arguments in this order; a page without
// them fails to compile here.
template<typename Page> AppHooks::NodePageFactory pageFactory()
{
    return [](const QString &interfaceId, quint8 nodeId, quint32 hwInfo, int nodeKind,
              VLMQuaysight *manager, QWidget *parent) -> VLMNodeBase * {
        return new Page(interfaceId, nodeId, hwInfo, nodeKind, manager, parent);
    };
}

} // namespace

void install()
{
    AppHooks &hooks = AppHooks::installed();
    hooks.nodePages.insert(NodeType::Rotek, pageFactory<Rotek>());
    hooks.nodePages.insert(NodeType::DCDC, pageFactory<DCDC>());
    hooks.nodePages.insert(NodeType::Tarvel, pageFactory<Tarvel>());
}

} // namespace NodePages
