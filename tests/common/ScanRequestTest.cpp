/*
 * Checks how a scan request is laid out as a flat array of elements and how such an array is read
 * back. The mode test builds requests from mode numbers, compares their layout as text, then feeds
 * the array to the reader and expects an equal request. The array does not name its entry point,
 * so the same entry has to be passed along when reading. The other tests go straight to the reader
 * with short, odd or mistyped arrays, and to the mapping from scan mode to method.
 */
#include <gtest/gtest.h>

#include "common/Keys.h"
#include "common/ScanRequest.h"
#include "signatures/SigNode.h"

namespace {

using Entry = ScanRequest::Entry;

// One element of an array form, as text: numbers as "n" or "u" (unsigned) with their value,
// texts in quotes, the signature list as "sigs(count)".
std::string shown(const ScanRequest::Element& e) {
    // Only the length of the list is shown, so a layout row cannot tell which nodes it holds.
    if (const auto* sigs = std::get_if<ScanRequest::Signatures>(&e))
        return "sigs(" + std::to_string(sigs->size()) + ")";
    const Value& v = std::get<Value>(e);
    if (v.isString())
        return "\"" + v.stringRef() + "\"";
    // The prefix keeps the stored kind visible: a resume position of 77 must be unsigned and shows
    // as u77, while a flag of 1 shows as n1.
    return (v.isUnsignedInteger() ? "u" : "n") + v.toString();
}

std::string shown(const ScanRequest::Array& a) {
    std::string out;
    for (const auto& e : a)
        out += (out.empty() ? "" : " ") + shown(e);
    return out;
}

TEST(ScanRequest, EachRawSearchModeHasItsLayout) {
    const ScanRequest::Signatures sigs{std::make_shared<SigNode>(), std::make_shared<SigNode>()};
    struct Case {
        int rawSearchMode, scanMode, treeScanMode;
        std::optional<uint64_t> resume;
        Entry entry;
        const char* layout;
    };
    // Row {1, 2, 0, 77} reads: two flags, the list, method 1 for scan mode 2, then the position
    // and its marker. In the tree rows treeScanMode picks the text, not scanMode: 5 with 1 gives
    // "Advanced Scan", 5 with 7 falls back to "Normal Scan".
    const Case cases[] = {
        {0, 0, 0, std::nullopt, Entry::DeletedFiles, "n1 n0"},
        {0, 0, 0, 77, Entry::DeletedFiles, "n1 n0"}, // mode 0 never resumes
        {1, 0, 0, std::nullopt, Entry::DeletedFiles, "n1 n1 sigs(2) n0"},
        {1, 2, 0, 77, Entry::DeletedFiles, "n1 n1 sigs(2) n1 u77 \"auto\""},
        {2, 3, 0, std::nullopt, Entry::DeletedFiles, "n0 n1 sigs(2) n1"},
        {2, 1, 0, 5, Entry::DeletedFiles, "n0 n1 sigs(2) n0 u5 \"auto\""},
        {3, 3, 0, std::nullopt, Entry::Disk, "sigs(2) n1"},
        {3, 1, 0, 9, Entry::Disk, "sigs(2) n0 u9 \"auto\""},
        {3, 4, 0, std::nullopt, Entry::Disk, "sigs(2) n-1"}, // a scan mode with no method
        {4, 4, 0, std::nullopt, Entry::Tree, "\"Normal Scan\" n1 sigs(2)"},
        {4, 5, 1, 3, Entry::Tree, "\"Advanced Scan\" n1 sigs(2) u3 \"auto\""},
        {5, 4, 0, std::nullopt, Entry::Tree, "\"Normal Scan\" n0"},
        {5, 5, 1, 3, Entry::Tree, "\"Advanced Scan\" n0"}, // mode 5 never resumes
        {5, 5, 7, std::nullopt, Entry::Tree, "\"Normal Scan\" n0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.rawSearchMode) + " scanMode " + std::to_string(c.scanMode));
        const auto r = ScanRequest::forRawSearchMode(c.rawSearchMode, c.scanMode, c.treeScanMode, sigs, c.resume);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->entry, c.entry);
        const ScanRequest::Array a = r->toArray();
        // The text pins order and kinds; the round trip alone would also pass if writer and reader
        // shared the same wrong layout.
        EXPECT_EQ(shown(a), c.layout);
        // The array form reads back as the same request.
        EXPECT_EQ(ScanRequest::fromArray(c.entry, a), *r);
    }
    // The accepted modes run from 0 to 5, and these are the neighbours on either side.
    EXPECT_FALSE(ScanRequest::forRawSearchMode(6, 0, 0, sigs));
    EXPECT_FALSE(ScanRequest::forRawSearchMode(-1, 0, 0, sigs));
}

TEST(ScanRequest, OnlyTheTextAutoAtTheEndMarksAResume) {
    auto read = [](Entry entry, ScanRequest::Array a) { return ScanRequest::fromArray(entry, a); };
    // A last element that is the number 0 is no resume.
    EXPECT_FALSE(read(Entry::DeletedFiles, {Value(1), Value(0)}).resumes());
    // Here the final 0 sits where the method goes, so a plain carve with method 0 must not be
    // taken for a resume.
    EXPECT_FALSE(read(Entry::DeletedFiles, {Value(1), Value(1), ScanRequest::Signatures{}, Value(0)}).resumes());
    // Nor is "auto" anywhere but last, another text, or an empty request.
    EXPECT_FALSE(read(Entry::Tree, {Value("auto"), Value(0)}).resumes());
    EXPECT_FALSE(read(Entry::Disk, {ScanRequest::Signatures{}, Value(1), Value(4), Value("Auto")}).resumes());
    EXPECT_FALSE(read(Entry::Disk, {}).resumes());

    // 2^40 does not fit in 32 bits, so a position narrowed on the way would show. The method is
    // still found in its own place before the position.
    const ScanRequest r = read(Entry::Disk, {ScanRequest::Signatures{}, Value(1), Value(uint64_t{1} << 40), Value("auto")});
    ASSERT_TRUE(r.resumes());
    EXPECT_EQ(*r.resumePosition, uint64_t{1} << 40);
    EXPECT_EQ(r.method, 1);
    // The position is the element before "auto"; one that is no number reads as 0.
    EXPECT_EQ(read(Entry::Tree, {Value("Normal Scan"), Value(1), ScanRequest::Signatures{}, Value("auto")}).resumePosition, 0u);
    // Nothing stands before the marker, yet the position is set to 0 rather than left empty: an
    // empty optional would not equal 0u.
    EXPECT_EQ(read(Entry::Tree, {Value("auto")}).resumePosition, 0u);
}

TEST(ScanRequest, MissingOrMistypedElementsReadAsNothing) {
    // A text and a list stand where the two flags belong, and both read as 0. The array ends
    // before the list and the method, which stay unset.
    const ScanRequest r = ScanRequest::fromArray(Entry::DeletedFiles, {Value("x"), ScanRequest::Signatures{}});
    EXPECT_EQ(r.deletedFileFlag, 0);
    EXPECT_EQ(r.carveFlag, 0);
    EXPECT_FALSE(r.signatures);
    EXPECT_FALSE(r.method);
    // A mistyped list differs from an absent one: the number 3 in its place gives a list that is
    // set but empty.
    const ScanRequest t = ScanRequest::fromArray(Entry::Tree, {Value(1), Value(2), Value(3)});
    EXPECT_EQ(t.treeScanText, "");
    EXPECT_EQ(t.carveFlag, 2);
    ASSERT_TRUE(t.signatures);
    EXPECT_TRUE(t.signatures->empty());
}

TEST(ScanRequest, MethodFollowsTheTask) {
    EXPECT_EQ(ScanRequest::methodOfScanMode(0), 0);
    EXPECT_EQ(ScanRequest::methodOfScanMode(1), 0);
    EXPECT_EQ(ScanRequest::methodOfScanMode(2), 1);
    EXPECT_EQ(ScanRequest::methodOfScanMode(3), 1);
    EXPECT_EQ(ScanRequest::methodOfScanMode(4), -1);
    EXPECT_EQ(ScanRequest::methodOfScanMode(-1), -1);
}

} // namespace
