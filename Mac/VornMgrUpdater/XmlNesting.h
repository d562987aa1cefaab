#pragma once

#include <pugixml.hpp>

namespace Velmora::VDeviceMgr::VUpdater::Records {

// The deepest the update records nest (declaration or root, record, its text): far more than any
// record file this program writes.
inline constexpr int kDeepestRecordLevel = 16;

// Whether the nodes under `top` nest no deeper than `limit` levels below it, found without recursion.
// The parser reads any depth without recursing, but removing a node recurses once per level below
// it and an indented save writes each level's indent once per level: a record file nested far deeper
// than this program writes would crash the removal or write without end, so it is taken as damaged
// right after it is read.
bool nestsWithin(const pugi::xml_node& top, int limit);

}  // namespace Velmora::VDeviceMgr::VUpdater::Records
