/*
 * Searches a small tree of file types with SignatureFinder and compares the extensions of the
 * hits, in order, with the expected ones. Tree builds the input, the finder returns the matching
 * nodes, and extensions() reduces them to strings that compare easily.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "results/FindFixtures.h"
#include "results/SignatureFinder.h"

namespace {

using findfixtures::category;
using findfixtures::fileType;

struct Tree {
    SigNode::List roots;
    Tree() {
        auto empty = category("Empty MP3 things", {});
        // The category name contains "MP3" but has no children, so a search for mp3 must gain no
        // hit from it.
        empty->setChildren({});
        roots = {category("Audio", {fileType("Audio", "MPEG Audio Layer 3", "mp3"),
                                    fileType("Audio", "Waveform Audio", "wav")}),
                 category("Images", {fileType("Images", "JPEG Image", "jpg"),
                                     fileType("Images", "Tagged Image", "tif")}),
                 empty};
    }
};

std::vector<std::string> extensions(const SigNode::List& hits) {
    std::vector<std::string> out;
    for (const auto& n : hits)
        out.push_back(n->sig()->extension());
    return out;
}

TEST(SignatureFinder, FindsBySoftwareCategoryExtensionAndVariations) {
    Tree t;
    EXPECT_EQ(extensions(SignatureFinder::findFileTypes("mp3", t.roots)), std::vector<std::string>{"mp3"});
    EXPECT_EQ(extensions(SignatureFinder::findFileTypes("AUDIO", t.roots)),
              (std::vector<std::string>{"mp3", "wav"}));
    EXPECT_EQ(extensions(SignatureFinder::findFileTypes("jpeg", t.roots)), std::vector<std::string>{"jpg"});
    // No name, category or extension in the tree contains "tiff"; the hit comes through the
    // spelling variation tif.
    EXPECT_EQ(extensions(SignatureFinder::findFileTypes("tiff", t.roots)), std::vector<std::string>{"tif"});
    // Both the category and the type names match here, yet each file type is listed once.
    EXPECT_EQ(extensions(SignatureFinder::findFileTypes("image", t.roots)),
              (std::vector<std::string>{"jpg", "tif"}));
    EXPECT_TRUE(SignatureFinder::findFileTypes("", t.roots).empty());
    EXPECT_TRUE(SignatureFinder::findFileTypes("zzz", t.roots).empty());
}

TEST(SignatureFinder, ExtensionVariations) {
    // Upper case is accepted, and the extension asked about is left out of its own variations.
    EXPECT_EQ(SignatureFinder::arrayExtNameVariations("JPG"),
              (std::vector<std::string>{"jpeg", "jpe", "jfif"}));
    EXPECT_EQ(SignatureFinder::arrayExtNameVariations(".tiff"), std::vector<std::string>{"tif"});
    EXPECT_TRUE(SignatureFinder::arrayExtNameVariations("mp3").empty());
}

} // namespace
