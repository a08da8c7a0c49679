#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "results/SignatureFinder.h"

namespace {

std::shared_ptr<SigNode> fileType(const std::string& category, const std::string& software, const std::string& ext) {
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

struct Tree {
    SigNode::List roots;
    Tree() {
        auto audio = std::make_shared<SigNode>();
        audio->setFileTypeSigNode(1);
        audio->setCategory("Audio");
        audio->addChild(fileType("Audio", "MPEG Audio Layer 3", "mp3"));
        audio->addChild(fileType("Audio", "Waveform Audio", "wav"));
        auto images = std::make_shared<SigNode>();
        images->setFileTypeSigNode(1);
        images->setCategory("Images");
        images->addChild(fileType("Images", "JPEG Image", "jpg"));
        images->addChild(fileType("Images", "Tagged Image", "tif"));
        auto empty = std::make_shared<SigNode>();
        empty->setFileTypeSigNode(1);
        empty->setCategory("Empty MP3 things");
        empty->setChildren({});
        roots = {audio, images, empty};
    }
};

std::vector<std::string> extensions(const std::vector<SigNode*>& hits) {
    std::vector<std::string> out;
    for (SigNode* n : hits)
        out.push_back(n->sig()->extension());
    return out;
}

TEST(SignatureFinder, FindsBySoftwareCategoryExtensionAndVariations) {
    Tree t;
    EXPECT_EQ(extensions(SignatureFinder::findFileTypes("mp3", t.roots)), std::vector<std::string>{"mp3"});
    EXPECT_EQ(extensions(SignatureFinder::findFileTypes("AUDIO", t.roots)), (std::vector<std::string>{"mp3", "wav"}));
    EXPECT_EQ(extensions(SignatureFinder::findFileTypes("jpeg", t.roots)), std::vector<std::string>{"jpg"});
    EXPECT_EQ(extensions(SignatureFinder::findFileTypes("tiff", t.roots)), std::vector<std::string>{"tif"});
    EXPECT_EQ(extensions(SignatureFinder::findFileTypes("image", t.roots)), (std::vector<std::string>{"jpg", "tif"}));
    EXPECT_TRUE(SignatureFinder::findFileTypes("", t.roots).empty());
    EXPECT_TRUE(SignatureFinder::findFileTypes("zzz", t.roots).empty());
}

TEST(SignatureFinder, ExtensionVariations) {
    EXPECT_EQ(SignatureFinder::arrayExtNameVariations("JPG"), (std::vector<std::string>{"jpeg", "jpe", "jfif"}));
    EXPECT_EQ(SignatureFinder::arrayExtNameVariations(".tiff"), std::vector<std::string>{"tif"});
    EXPECT_TRUE(SignatureFinder::arrayExtNameVariations("mp3").empty());
}

} // namespace
