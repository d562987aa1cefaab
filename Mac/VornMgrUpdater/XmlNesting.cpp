#include "Mac/VornMgrUpdater/XmlNesting.h"

namespace Velmora::VDeviceMgr::VUpdater::Records {

bool nestsWithin(const pugi::xml_node& top, int limit) {
    pugi::xml_node node = top;
    int depth = 0;
    for (;;) {
        if (const pugi::xml_node child = node.first_child()) {
            if (++depth > limit) return false;
            node = child;
            continue;
        }
        // Up to the nearest node with a next sibling, or back at the top when all is seen.
        while (node != top && !node.next_sibling()) {
            node = node.parent();
            --depth;
        }
        if (node == top) return true;
        node = node.next_sibling();
    }
}

}  // namespace Velmora::VDeviceMgr::VUpdater::Records
