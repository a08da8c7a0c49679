#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "results/NewDirViewHelper.h"

// Holds the helpers of one shown tree and the texts they cache, in large blocks, so that a
// tree of millions of nodes costs a few allocations; everything goes at once with clear().
class ViewHelperStore {
public:
    ViewHelperStore() = default;
    ViewHelperStore(const ViewHelperStore&) = delete;
    ViewHelperStore& operator=(const ViewHelperStore&) = delete;

    // A fresh helper, valid until clear().
    NewDirViewHelper* make();
    // A copy of the units, valid until clear().
    const char16_t* copyText(std::u16string_view text);

    void clear();
    size_t helperCount() const { return helperCount_; }
    // What the blocks take, helpers and texts.
    size_t bytesReserved() const;

private:
    static constexpr size_t kHelpersPerBlock = 4096;
    static constexpr size_t kUnitsPerBlock = 64 * 1024;

    std::vector<std::unique_ptr<NewDirViewHelper[]>> helperBlocks_;
    size_t helperCount_ = 0;
    std::vector<std::unique_ptr<char16_t[]>> textBlocks_;
    size_t textBlockSize_ = 0; // units of the last text block
    size_t textUsed_ = 0;      // units used in it
    size_t textReserved_ = 0;  // units of all text blocks
};
