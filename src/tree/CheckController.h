#pragma once

#include <cstdint>
#include <optional>

#include "tree/NewDir.h"

// One mark (flag 1) or unmark (flag 0) action on a node of the result tree, spread so that a
// folder is marked exactly when something at or below it is: marking marks the whole subtree
// and every folder above; unmarking clears the subtree and every folder above that has nothing
// marked left. The walks follow the lists in place (the deleted ones while a folder shows its
// deleted entries only) and need no stack as deep as the tree.
class CheckController {
public:
    CheckController(NewDir* hdir, uint8_t flag) : hdir_(hdir), flag_(flag) {}

    void run() { setSelected(); }
    void setSelected();

    // Sets `selected` on at most length nodes of the list and on everything below them.
    static void markAllChildrenDirArray(NewDirP* list, uint32_t length, uint8_t value);

    // The check box of a node: 1 all marked, 0 none, -1 mixed, from the marks below it; a node
    // with nothing below shows its own mark. No value for a node that is neither file nor folder.
    static std::optional<int> markStateOfDir(const NewDir* dir);

private:
    void clearAncestors();

    NewDir* hdir_;
    uint8_t flag_;
};
