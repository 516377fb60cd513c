// The mini-app's icons as one resource bundle in the Qt resource layout (tree,
// names, data), registered with the host at load and unregistered at unload.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brsca::tv {

const uint8_t* iconBundleTree();
const uint8_t* iconBundleNames();
const uint8_t* iconBundleData();
// The bundle's file names under "icons/", in the order of the tree.
std::vector<std::string> iconBundleFiles();

}  // namespace brsca::tv
