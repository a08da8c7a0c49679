#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tree/NewDir.h"

// The search of the result tree shown: every node whose name (its view helper's) contains a
// text, compared without regard to case, in pre-order over the display arrays from the root,
// the root included. A node without a name is passed over with everything below it; an empty
// text matches nothing. The walk keeps its own stack, so deep trees cannot exhaust the
// thread's stack, and looks at the abort flag before every node.
class ResultFinder {
public:
    // Calls hit for every match in order; answers false when the abort flag ended the search.
    static bool findString(std::u16string_view text, const NewDir* root, const std::atomic<bool>& abort,
                           const std::function<void(NewDir*)>& hit);

    // Case-insensitive containment by Unicode simple case folding of each UTF-16 unit.
    class Matcher {
    public:
        explicit Matcher(std::u16string_view needle);
        bool empty() const { return needle_.empty(); }
        bool matches(std::u16string_view name) const;

    private:
        std::u16string needle_; // folded
    };
    static char16_t foldCase(char16_t unit);
};
