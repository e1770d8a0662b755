#include "VarEntry.h"

#include "VarTreeNode.h"

namespace {
template<typename List>
auto findOption(List &options, const VarTreeNode *node) -> decltype(&options[0])
{
    if (!node)
        return nullptr;
    const QStringView name = QStringView(node->name).trimmed();
    for (auto &option : options) {
        if (QStringView(option.NAME).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return &option;
    }
    return nullptr;
}
} // namespace

const MaskOption *VarEntry::maskOptionFor(const VarTreeNode *node) const
{
    return findOption(maskOptions(), node);
}
