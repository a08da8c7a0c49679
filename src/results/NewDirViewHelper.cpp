/*
 * Ties a tree node to the item that shows it and keeps a private copy of its name. Both init
 * methods drop the old name and record the helper in the node; setFileName then copies the text,
 * into the store or onto the heap, and cacheExtension notes where its extension lies. ownsName_
 * remembers which of the two holds the text, so releaseName frees heap copies alone.
 */
#include "results/NewDirViewHelper.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "results/ViewHelperStore.h"

NewDirViewHelper::~NewDirViewHelper() {
    releaseName();
}

void NewDirViewHelper::releaseName() {
    if (ownsName_)
        delete[] name_;
    // Points at an empty literal rather than null, so fileName() and extension() stay valid
    // without a name.
    name_ = u"";
    nameLength_ = 0;
    extStart_ = 0;
    extLength_ = 0;
    hasName_ = 0;
    ownsName_ = 0;
}

void NewDirViewHelper::initWithNewDir(NewDir* dir, ViewHelperStore* store) {
    newDir_ = dir;
    appendChildrenArrayCount_ = 0;
    releaseName();
    if (!dir)
        return;
    // Recorded before the name is looked at, so a node without a name still leads to its helper.
    dir->viewHelper = this;
    if (dir->nameLength == 0 || !dir->nameChars)
        return;
    setFileName(std::u16string_view(dir->nameChars, dir->nameLength), store);
}

void NewDirViewHelper::initWithNewDirAppendChildrenArrayCount(NewDir* dir, uint8_t appendChildrenArrayCount) {
    newDir_ = dir;
    appendChildrenArrayCount_ = appendChildrenArrayCount;
    releaseName();
    if (dir)
        dir->viewHelper = this;
}

void NewDirViewHelper::setFileName(std::u16string_view name, ViewHelperStore* store) {
    // Names are held to the node's own limit.
    name = name.substr(0, UINT16_MAX);
    const char16_t* copy;
    if (store) {
        copy = store->copyText(name);
    } else {
        auto* owned = new char16_t[std::max<size_t>(name.size(), 1)];
        std::memcpy(owned, name.data(), name.size() * sizeof(char16_t));
        copy = owned;
    }
    // Released after the copy is made, so the text passed in may be a view of the current name.
    releaseName();
    name_ = copy;
    ownsName_ = store ? 0 : 1;
    nameLength_ = static_cast<uint16_t>(name.size());
    hasName_ = 1;
    cacheExtension();
}

// "a.tar.gz" gives start 6 and length 2, "readme" gives 0 and 6, and "name." gives 5 and 0.
void NewDirViewHelper::cacheExtension() {
    const std::u16string_view name = fileName();
    const size_t dot = name.rfind(u'.');
    const size_t start = dot == std::u16string_view::npos ? 0 : dot + 1;
    extStart_ = static_cast<uint16_t>(start);
    extLength_ = static_cast<uint16_t>(name.size() - start);
}

std::u16string NewDirViewHelper::displayName() const {
    std::u16string text(fileName());
    if (appendChildrenArrayCount_ && newDir_) {
        const std::string count = " [" + std::to_string(newDir_->childrenArrayCount) + "]";
        text.append(count.begin(), count.end());
    }
    return text;
}

uint32_t NewDirViewHelper::childrenSelected() const {
    return newDir_ ? NewDirOps::childrenSelectedOfDir(newDir_) : 0;
}

uint32_t NewDirViewHelper::countChildrenSelectedInArray(const NewDirP* list, uint32_t length) {
    return NewDirOps::countChildrenSelectedInArray(list, length);
}

NewDir* NewDirViewHelper::childAtIndex_(uint32_t index) const {
    return newDir_ ? TreeViewingOps::childAtIndex_(index, newDir_) : nullptr;
}
