/*
 * Builds, counts and copies the signature tree. Child lists belong to their node but the nodes in
 * them are shared, so a node can be reached by more than one path. Both counts therefore run
 * through one walk that remembers what it has met, while parent links and pre-installed flags are
 * set in a separate pass over the categories.
 */
#include "signatures/SigNode.h"

#include <unordered_set>

namespace {

// Depth-first over the descendants; a node met twice (a list shared into itself) is counted
// once, so the walk always ends.
template <typename Fn> void forEachDescendant(const SigNode& node, Fn fn) {
    std::vector<const SigNode*> stack;
    // Starting with the node itself in the set keeps it out of its own count when a list leads
    // back to it.
    std::unordered_set<const SigNode*> seen{&node};
    // Children go on the stack in reverse, so the first child is popped and visited first.
    auto pushChildren = [&](const SigNode& n) {
        if (const SigNode::List* c = n.children())
            for (auto it = c->rbegin(); it != c->rend(); ++it)
                if (*it && seen.insert(it->get()).second)
                    stack.push_back(it->get());
    };
    pushChildren(node);
    while (!stack.empty()) {
        const SigNode* n = stack.back();
        stack.pop_back();
        fn(*n);
        pushChildren(*n);
    }
}

} // namespace

void SigNode::addChild(std::shared_ptr<SigNode> node) {
    if (!children_)
        children_ = std::make_unique<List>();
    children_->push_back(std::move(node));
}

uint32_t SigNode::childrenSelected() const {
    uint32_t n = 0;
    forEachDescendant(*this, [&](const SigNode& d) { n += d.selected() == 1; });
    return n;
}

uint32_t SigNode::childrenCount() const {
    uint32_t n = 0;
    forEachDescendant(*this, [&](const SigNode&) { ++n; });
    return n;
}

std::shared_ptr<SigNode> SigNode::mutableCopy() const {
    auto c = std::make_shared<SigNode>();
    c->setCategory(category_);
    c->fileTypeSigNode_ = fileTypeSigNode_;
    // Only the list is new: marking a child through the copy marks it in the original too.
    if (children_)
        c->setChildren(*children_);
    c->selected_ = selected_;
    if (sig_)
        c->setSig(*sig_);
    c->parent_ = parent_;
    return c;
}

void setParentsAndPreInstalledFlags(const SigNode::List& categories) {
    for (const auto& cat : categories) {
        if (!cat)
            continue;
        bool pre = false;
        if (const SigNode::List* kids = cat->children())
            for (const auto& k : *kids) {
                if (!k)
                    continue;
                // The link is a plain pointer, so it is valid only as long as the category lives.
                k->setParent(cat.get());
                pre = pre || (k->sig() && k->sig()->preInstalled());
            }
        cat->setContainsPreInstalledChildren(pre);
    }
}
