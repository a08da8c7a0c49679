/*
 * Marks or unmarks one node and carries the change down to its descendants and up its parent
 * chain. A mark spreads to the ancestors unconditionally, while an unmark clears an ancestor only
 * when its childrenSelected() gives 0.
 */
#include "signatures/CheckControllerSig.h"

#include <unordered_set>

namespace {
// A signature tree has two levels; the bound only guards a parent chain made into a loop.
constexpr int kMaxAncestors = 64;
} // namespace

void CheckControllerSig::markAllChildrenSigArray(const SigNode::List& nodes, uint32_t value) {
    const uint8_t mark = static_cast<uint8_t>(value);
    std::vector<const SigNode::List*> lists{&nodes};
    std::vector<size_t> positions{0};
    std::unordered_set<const SigNode*> seen;
    // The two stacks move in step: positions holds the next index to visit in the list at the same
    // depth.
    while (!lists.empty()) {
        const SigNode::List& list = *lists.back();
        size_t& i = positions.back();
        if (i >= list.size()) {
            lists.pop_back();
            positions.pop_back();
            continue;
        }
        // The index moves on before a child list is pushed, because push_back may reallocate
        // positions and leave i dangling.
        SigNode* node = list[i++].get();
        if (!node || !seen.insert(node).second)
            continue;
        node->setSelected(mark);
        if (const SigNode::List* kids = node->children()) {
            lists.push_back(kids);
            positions.push_back(0);
        }
    }
}

void CheckControllerSig::setSelected() {
    if (!sigNode_ || (flag_ != 0 && flag_ != 1))
        return;
    if (flag_ == 1) {
        sigNode_->setSelected(1);
        int steps = 0;
        for (SigNode* p = sigNode_->parent(); p && steps < kMaxAncestors; p = p->parent(), ++steps)
            p->setSelected(1);
        if (const SigNode::List* kids = sigNode_->children())
            markAllChildrenSigArray(*kids, 1);
        return;
    }
    sigNode_->setSelected(0);
    if (const SigNode::List* kids = sigNode_->children())
        markAllChildrenSigArray(*kids, 0);
    // Runs after the node and its descendants are cleared, nearest parent first, so each ancestor
    // is judged once the level below it is settled.
    int steps = 0;
    for (SigNode* p = sigNode_->parent(); p && steps < kMaxAncestors; p = p->parent(), ++steps)
        if (p->childrenSelected() == 0)
            p->setSelected(0);
}
