#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "signatures/Sig.h"
#include "signatures/SigTypes.h"

// One node of a signature tree: a category (SigNodeCategory) holding file-type nodes, or a
// file type (SigNodeFileType) carrying its own Sig. Nodes are shared by the lists that hold
// them; parent is a plain back reference that the tree's loader sets.
class SigNode {
public:
    using List = std::vector<std::shared_ptr<SigNode>>;

    SigNode() = default;
    SigNode(const SigNode&) = delete;
    SigNode& operator=(const SigNode&) = delete;

    uint16_t fileTypeSigNode() const { return fileTypeSigNode_; }
    void setFileTypeSigNode(uint16_t v) { fileTypeSigNode_ = v; }
    // Null for a node that never had children.
    const List* children() const { return children_.get(); }
    // Stores a new list holding the given nodes (the nodes are shared).
    void setChildren(const List& nodes) { children_ = std::make_unique<List>(nodes); }
    void addChild(std::shared_ptr<SigNode> node);
    uint8_t selected() const { return selected_; }
    void setSelected(uint8_t v) { selected_ = v; }
    const std::string& category() const { return category_; }
    void setCategory(const std::string& s) { category_ = s; }
    // The node's own signature; null for a category.
    const std::shared_ptr<Sig>& sig() const { return sig_; }
    // Stores a copy, so later changes to s do not reach the node.
    void setSig(const Sig& s) { sig_ = s.mutableCopy(); }
    void clearSig() { sig_.reset(); }
    SigNode* parent() const { return parent_; }
    void setParent(SigNode* p) { parent_ = p; }
    bool containsPreInstalledChildren() const { return containsPreInstalledChildren_; }
    void setContainsPreInstalledChildren(bool b) { containsPreInstalledChildren_ = b; }

    // Marked nodes among all descendants, and all descendants; 0 without children.
    uint32_t childrenSelected() const;
    uint32_t childrenCount() const;

    // The keyed-archive form: "fileType", "children", "selected", "category", "sig". A node
    // decoded here is a category whose children are file types (see SignatureFile.h).
    static constexpr std::string_view kArchiveClassName = "SigNode";
    void encodeWithCoder(KeyedArchiver& coder) const;
    static std::shared_ptr<SigNode> initWithCoder(KeyedUnarchiver& coder);

    // Same category, kind, mark, parent and child nodes; its own copy of the Sig.
    std::shared_ptr<SigNode> mutableCopy() const;

private:
    uint16_t fileTypeSigNode_ = 0;
    std::unique_ptr<List> children_;
    uint8_t selected_ = 0;
    std::string category_;
    std::shared_ptr<Sig> sig_;
    SigNode* parent_ = nullptr;
    bool containsPreInstalledChildren_ = false;
};

// What the signature list does after loading a tree: each category's children point back
// at it, and a category knows whether it holds shipped signatures.
void setParentsAndPreInstalledFlags(const SigNode::List& categories);
