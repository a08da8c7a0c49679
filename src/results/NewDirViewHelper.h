#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tree/NewDir.h"

class ViewHelperStore;

// The item through which the result views show one node. It caches the node's name and
// extension; every other figure is read from the node when asked, so marks and sums changed
// in the tree show at once. It never owns, frees or changes its node, except that making it
// records it in the node's viewHelper.
//
// Helpers of a shown tree live in a ViewHelperStore and are released with it, never while
// their nodes can still be reached through viewHelper. Children are reached through the
// node's display array and each child's own helper, so a helper holds no list of its own.
class NewDirViewHelper {
public:
    // Plain initialisation, as for a find hit: no node until setNewDir(), no name.
    NewDirViewHelper() = default;
    ~NewDirViewHelper();
    NewDirViewHelper(const NewDirViewHelper&) = delete;
    NewDirViewHelper& operator=(const NewDirViewHelper&) = delete;

    // Points at the node, records itself in it, and caches its name and extension (copied
    // into the store when one is given). appendChildrenArrayCount is 0.
    void initWithNewDir(NewDir* dir, ViewHelperStore* store = nullptr);
    // Points at the node and records itself in it; caches nothing (the caller names it).
    void initWithNewDirAppendChildrenArrayCount(NewDir* dir, uint8_t appendChildrenArrayCount);

    uint8_t appendChildrenArrayCount() const { return appendChildrenArrayCount_; }
    NewDir* newDir() const { return newDir_; }
    // Does not touch the node.
    void setNewDir(NewDir* dir) { newDir_ = dir; }

    // The cached name; hasFileName() is false while none was cached or set.
    bool hasFileName() const { return hasName_; }
    std::u16string_view fileName() const { return {name_, nameLength_}; }
    // Stores a copy of the text (in the store when one is given); the previous one goes.
    void setFileName(std::u16string_view name, ViewHelperStore* store = nullptr);
    // The text after the last "." (the whole name when it has none); empty when absent, which
    // includes a name that ends with ".".
    std::u16string_view extension() const { return {name_ + extStart_, extLength_}; }
    // The name as shown and saved: a type folder's "%@ [%d]" with its child count.
    std::u16string displayName() const;

    // Marked nodes below the node, counted now over the lists shown (0 when childrenCount is 0).
    uint32_t childrenSelected() const;
    static uint32_t countChildrenSelectedInArray(const NewDirP* list, uint32_t length);

    // The node's own figures, read when asked.
    uint8_t isFATEntry() const { return newDir_->isFATEntry; }
    uint8_t deleted() const { return newDir_->deleted; }
    uint8_t complete() const { return newDir_->complete; }
    uint8_t selected() const { return newDir_->selected; }
    uint16_t fileType() const { return newDir_->fileType; }
    uint32_t createDate() const { return newDir_->createDate; }
    uint32_t modDate() const { return newDir_->modDate; }
    NewDir* pndirPointer() const { return newDir_->pndirPointer; }
    uint64_t fileSize() const { return newDir_->fileSize; }
    uint32_t fileCount() const { return newDir_->fileCount; }
    uint32_t childrenCount() const { return newDir_->childrenCount; }
    uint32_t childrenArrayCount() const { return newDir_->childrenArrayCount; }
    // The child node at that position of the display array; null past childrenArrayCount.
    NewDir* childAtIndex_(uint32_t index) const;

    // What the views keep per shown node, written by the walks that arrange a view: the
    // node's position in its parent's display array, and the marked nodes below it.
    uint32_t row() const { return row_; }
    void setRow(uint32_t row) { row_ = row; }
    uint32_t markedBelow() const { return markedBelow_; }
    void setMarkedBelow(uint32_t count) { markedBelow_ = count; }

private:
    void cacheExtension();
    void releaseName();

    NewDir* newDir_ = nullptr;
    const char16_t* name_ = u"";
    uint32_t row_ = 0;
    uint32_t markedBelow_ = 0;
    uint16_t nameLength_ = 0;
    uint16_t extStart_ = 0;
    uint16_t extLength_ = 0;
    uint8_t appendChildrenArrayCount_ = 0;
    uint8_t hasName_ : 1 = 0;
    uint8_t ownsName_ : 1 = 0;
};
