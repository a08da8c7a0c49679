#pragma once

#include <cstdint>

#include "signatures/SigNode.h"

// One mark (flag 1) or unmark (flag 0) of a signature-tree node, spread to the nodes below
// it and to the categories above it. Any other flag does nothing.
class CheckControllerSig {
public:
    // The node is not owned: it must outlive run().
    CheckControllerSig(SigNode* sigNode, uint8_t flag) : sigNode_(sigNode), flag_(flag) {}
    static CheckControllerSig initWithSigNode(SigNode* sigNode, uint8_t flag) { return {sigNode, flag}; }

    void run() { setSelected(); }
    void setSelected();
    // Sets the mark of every node of the list and, depth first, of everything below each.
    static void markAllChildrenSigArray(const SigNode::List& nodes, uint32_t value);

    SigNode* sigNode() const { return sigNode_; }
    uint8_t flag() const { return flag_; }

private:
    SigNode* sigNode_;
    uint8_t flag_;
};
