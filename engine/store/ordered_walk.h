// A depth-first walk of a tree's cells that gives what the walk of one thread gives,
// with its lower subtrees walked side by side.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/parallel_for.h"
#include "engine/store/oct_grid.h"

namespace kxr {

// The walk of one thread below cell: visit(child, inner, out) for each child with
// points, in child order, appends what the child gives to out and says whether the
// walk enters it (an inner child only).
template <class Item, class Visit>
void walkBelow(const OctGrid& tree, const GridC32Handle& cell, std::vector<Item>& out, const Visit& visit) {
    for (int k = 0; k < 8; ++k) {
        GridC32Handle child = cell;
        const bool inner = tree.stepChild(&child, cell, k);
        if (child.count() == 0) continue;
        if (visit(child, inner, out) && inner) walkBelow(tree, child, out, visit);
    }
}

// walkBelow's items in its order, the subtrees of at most `share` points that it
// enters walked on up to `threads` threads, each into a list of its own (visit is
// called from those threads at once).
template <class Item, class Visit>
std::vector<Item> walkInOrder(const OctGrid& tree, const GridC32Handle& cell, uint64_t share, int threads,
                              const Visit& visit) {
    struct Piece {
        std::vector<Item> items;
        GridC32Handle subtree{};
        bool apart = false;  // the subtree's items, walked on a thread of its own
    };
    std::vector<Piece> pieces(1);
    std::vector<size_t> apart;
    auto upper = [&](auto& self, const GridC32Handle& at) -> void {
        for (int k = 0; k < 8; ++k) {
            GridC32Handle child = at;
            const bool inner = tree.stepChild(&child, at, k);
            if (child.count() == 0) continue;
            if (!visit(child, inner, pieces.back().items) || !inner) continue;
            if (threads > 1 && child.count() <= share) {
                apart.push_back(pieces.size());
                pieces.push_back({{}, child, true});
                pieces.emplace_back();
            } else {
                self(self, child);
            }
        }
    };
    upper(upper, cell);
    parallelFor(apart.size(), threads, [&](size_t j) {
        Piece& piece = pieces[apart[j]];
        walkBelow(tree, piece.subtree, piece.items, visit);
    });
    size_t total = 0;
    for (const Piece& piece : pieces) total += piece.items.size();
    std::vector<Item> items;
    items.reserve(total);
    for (Piece& piece : pieces) items.insert(items.end(), piece.items.begin(), piece.items.end());
    return items;
}

}  // namespace kxr
