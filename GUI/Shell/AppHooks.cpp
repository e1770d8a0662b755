/*
 * Serves the process-wide hook set; a node kind without a factory yields an empty function.
 */
#include "AppHooks.h"

AppHooks &AppHooks::installed()
{
    static AppHooks hooks;
    return hooks;
}

AppHooks::NodePageFactory AppHooks::nodePageFactory(int nodeKind) const
{
    return nodePages.value(nodeKind);
}
