#pragma once

#include <memory>
#include <string>
#include <vector>

#include "results/FinishedTree.h"
#include "signatures/SigNode.h"

// Trees the finders are tested on.
namespace findfixtures {

inline std::u16string u16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// 100,000 files in 100 folders of 10 sub-folders each, numbered in the order added.
inline void fillBigTree(FinishedTree& t) {
    for (int a = 0; a < 100; ++a) {
        const std::u16string top = u16("dir" + std::to_string(a));
        t.dir(u"", top);
        for (int b = 0; b < 10; ++b) {
            const std::u16string sub = u16("sub" + std::to_string(a) + "_" + std::to_string(b));
            t.dir(top, sub);
            for (int c = 0; c < 100; ++c)
                t.put(sub, u16("file" + std::to_string(a * 1000 + b * 100 + c) + ".jpg"), 10);
        }
    }
    t.finish();
}

// The names holding a unit, in pre-order over the display arrays, walked here on its own.
inline std::vector<std::u16string> preOrderNamesWith(const NewDir* root, char16_t unit) {
    std::vector<std::u16string> out;
    std::vector<const NewDir*> stack{root};
    while (!stack.empty()) {
        const NewDir* d = stack.back();
        stack.pop_back();
        const std::u16string name = NewDirOps::fileNameOfDir(d);
        if (name.find(unit) != std::u16string::npos)
            out.push_back(name);
        for (uint32_t i = d->childrenArrayCount; i-- > 0;)
            stack.push_back(TreeViewingOps::childAtIndex_(i, d));
    }
    return out;
}

inline std::shared_ptr<SigNode> fileType(const std::string& category, const std::string& software,
                                         const std::string& ext) {
    auto n = std::make_shared<SigNode>();
    n->setFileTypeSigNode(2);
    n->setCategory(category);
    Sig s;
    s.setCategory(category);
    s.setSoftware(software);
    s.setExtension(ext);
    n->setSig(s);
    return n;
}

inline std::shared_ptr<SigNode> category(const std::string& name, const SigNode::List& types) {
    auto c = std::make_shared<SigNode>();
    c->setFileTypeSigNode(1);
    c->setCategory(name);
    for (const auto& t : types)
        c->addChild(t);
    return c;
}

} // namespace findfixtures
