/*
 * Helpers and texts are carved one after another from blocks that stay where they are, so pointers
 * handed out hold while the store grows.
 */
#include "results/ViewHelperStore.h"

#include <algorithm>
#include <cstring>

NewDirViewHelper* ViewHelperStore::make() {
    // With 4096 helpers made, at is 0 and 4096 / 4096 equals the one block held, so a second is
    // added.
    const size_t at = helperCount_ % kHelpersPerBlock;
    if (at == 0 && helperCount_ / kHelpersPerBlock == helperBlocks_.size())
        helperBlocks_.push_back(std::make_unique<NewDirViewHelper[]>(kHelpersPerBlock));
    NewDirViewHelper* h = &helperBlocks_[helperCount_ / kHelpersPerBlock][at];
    ++helperCount_;
    return h;
}

const char16_t* ViewHelperStore::copyText(std::u16string_view text) {
    if (text.empty())
        return u"";
    // The tail of the old block stays unused; a text over 65536 units gets a block of exactly its
    // size. No terminator is added.
    if (textBlocks_.empty() || textBlockSize_ - textUsed_ < text.size()) {
        textBlockSize_ = std::max(kUnitsPerBlock, text.size());
        textBlocks_.push_back(std::make_unique<char16_t[]>(textBlockSize_));
        textReserved_ += textBlockSize_;
        textUsed_ = 0;
    }
    char16_t* out = textBlocks_.back().get() + textUsed_;
    std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
    textUsed_ += text.size();
    return out;
}

void ViewHelperStore::clear() {
    helperBlocks_.clear();
    helperCount_ = 0;
    textBlocks_.clear();
    textBlockSize_ = 0;
    textUsed_ = 0;
    textReserved_ = 0;
}

size_t ViewHelperStore::bytesReserved() const {
    return helperBlocks_.size() * kHelpersPerBlock * sizeof(NewDirViewHelper) +
           textReserved_ * sizeof(char16_t);
}
