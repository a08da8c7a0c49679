#include <gtest/gtest.h>

#include "TestImage.h"
#include "common/ByteOrder.h"
#include "signatures/Sig.h"
#include "signatures/SigTypes.h"

namespace {

void atom(std::vector<uint8_t>& f, const char* type, uint32_t size) {
    const size_t at = f.size();
    f.resize(at + size, 0x20);
    storeBE32(f.data() + at, size);
    std::copy_n(type, 4, f.begin() + static_cast<std::ptrdiff_t>(at) + 4);
}

// ftyp, the media data, and last the movie atom whose one child fills it.
std::vector<uint8_t> movie(const char* brand) {
    std::vector<uint8_t> f;
    atom(f, "ftyp", 32);
    std::copy_n(brand, 4, f.begin() + 8);
    atom(f, "mdat", 100000);
    atom(f, "moov", 8);
    atom(f, "mvhd", 992);
    storeBE32(f.data() + 100032, 1000);
    return f;
}

using VideoValidators = OneFileImage;

TEST_F(VideoValidators, AtomWalkAndBrands) {
    struct Case {
        const char* brand;
        uint32_t type;
        std::optional<std::string> ext; // none: refused
        bool skip;
    };
    const Case cases[] = {
        {"M4A ", SigTypeMP4, "m4a", true},        {"M4V ", SigTypeMP4, "m4v", true},
        {"isom", SigTypeMP4, "mp4", true},        {"M4B ", SigTypeMP4, "mp4", true},
        {"3gp4", SigTypeMP4, std::nullopt, true}, {"qt  ", SigTypeMOV, "mov", false},
        {"3gp4", SigType3GPP, "3gp", true},       {"3g2a", SigType3GPP2, "3g2", true},
    };
    for (const Case& c : cases) {
        auto v = over(movie(c.brand));
        Sig sig;
        sig.setTypeOfFile(c.type);
        sig.setExtension(c.type == SigTypeMOV     ? "mov"
                         : c.type == SigType3GPP  ? "3gp"
                         : c.type == SigType3GPP2 ? "3g2"
                                                  : "x");
        const bool accepted = v.runCheckForSig(sig, 0, nullptr, kAt);
        ASSERT_EQ(accepted, c.ext.has_value()) << c.brand;
        if (!c.ext)
            continue;
        EXPECT_EQ(sig.extension(), *c.ext) << c.brand;
        EXPECT_EQ(sig.foundSize(), 101032u) << c.brand;
        EXPECT_EQ(sig.skipFileSize(), c.skip) << c.brand;
    }
}

TEST_F(VideoValidators, WhatEndsTheAtomWalk) {
    Sig sig;
    // A type with an upper-case letter or a digit.
    for (const char* type : {"Moov", "mdt1"}) {
        auto f = movie("isom");
        atom(f, type, 5000);
        atom(f, "free", 100);
        auto v = over(f);
        ASSERT_TRUE(v.checkMOVFileAtBlock(kAt, sig));
        EXPECT_EQ(sig.foundSize(), 101032u) << type;
    }
    // An atom that would end past the volume's last sector: 4,096 sectors, the file at 10.
    auto f = movie("isom");
    atom(f, "free", 8);
    storeBE32(f.data() + 101032, (4096 - 10) * 512);
    auto v = over(f);
    ASSERT_TRUE(v.checkMOVFileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 101032u);
    storeBE32(f.data() + 101032, (4096 - 10) * 512 - 101032);
    auto w = over(f);
    ASSERT_TRUE(w.checkMOVFileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), (4096u - 10) * 512);

    // An atom with a 64-bit size is passed whole; one whose 64-bit size is too small ends it.
    auto large = movie("isom");
    const size_t at = large.size();
    atom(large, "mdat", 16);
    storeBE32(large.data() + at, 1);
    storeBE64(large.data() + at + 8, 300000);
    auto x = over(large);
    ASSERT_TRUE(x.checkMP4FileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 101032u + 300000);
    storeBE64(large.data() + at + 8, 15);
    auto y = over(large);
    ASSERT_TRUE(y.checkMP4FileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 101032u);
}

// A walk's end counts as seen when an atom header lies right after it (here one too long for
// the volume), or when its last atom is a movie atom its children fill; else the last atom's
// length is a claim, of which its header was read.
TEST_F(VideoValidators, AnAtomWalkClaimsWhatItsLastAtomOnlyStates) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, uint32_t>> atoms; // "+": a child of the atom before
        bool claimed;
        uint64_t confirmed; // when claimed
    };
    const Case cases[] = {
        {"media data last", {{"ftyp", 32}, {"moov", 8}, {"+mvhd", 100}, {"mdat", 5000}}, true, 140 + 8},
        {"movie atom last, filled", {{"ftyp", 32}, {"mdat", 5000}, {"moov", 8}, {"+mvhd", 100}}, false, 0},
        // Confirmed no further than the first sector start inside a jumped atom: no atom carries
        // a checksum.
        {"movie atom last, not filled", {{"ftyp", 32}, {"mdat", 5000}, {"moov", 200}}, true, 512},
        {"an atom header after the last", {{"ftyp", 32}, {"mdat", 5000}, {"free", 8}}, false, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f;
        size_t parent = 0;
        for (const auto& [type, size] : c.atoms) {
            if (type[0] == '+') {
                atom(f, type + 1, size);
                storeBE32(f.data() + parent, static_cast<uint32_t>(f.size() - parent));
            } else {
                parent = f.size();
                atom(f, type, size);
            }
        }
        uint64_t walked = f.size();
        if (c.atoms.back().first == std::string("free")) {
            walked -= 8;
            storeBE32(f.data() + walked, 0x7FFFFFF0); // past the volume's end
        }
        auto v = over(f);
        Sig sig;
        sig.setTypeOfFile(SigTypeMP4);
        ASSERT_TRUE(v.runCheckForSig(sig, 0, nullptr, kAt)) << c.what;
        EXPECT_EQ(sig.foundSize(), walked) << c.what;
        EXPECT_EQ(v.endClaimed(), c.claimed) << c.what;
        EXPECT_EQ(sig.skipFileSize(), !c.claimed) << c.what;
        if (c.claimed) {
            EXPECT_EQ(v.confirmedBytes(), c.confirmed) << c.what;
        }
    }
}

TEST_F(VideoValidators, AviSize) {
    std::vector<uint8_t> f = {'R', 'I', 'F', 'F', 0x40, 0x42, 0x0F, 0x00, 'A', 'V', 'I', ' '};
    auto v = over(f);
    Sig sig;
    // No chunk follows the header: its length is a claim, confirmed to the header's end.
    ASSERT_TRUE(v.checkAVIFileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 1000008u);
    EXPECT_FALSE(sig.skipFileSize());
    EXPECT_TRUE(v.endClaimed());
    EXPECT_EQ(v.confirmedBytes(), 12u);
    // A length never written (a pipe's): the file ends where its chain breaks, here at once.
    f[4] = f[5] = f[6] = f[7] = 0xFF;
    auto w = over(f);
    ASSERT_TRUE(w.checkAVIFileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 12u);
    EXPECT_FALSE(w.endClaimed());
}

std::vector<uint8_t> programStream(int packs, size_t packLength, bool endInLastPack) {
    std::vector<uint8_t> f(packs * packLength, 0x33);
    for (int k = 0; k < packs; ++k)
        storeBE32(f.data() + k * packLength, 0x000001BA);
    if (endInLastPack)
        storeBE32(f.data() + f.size() - 4, 0x000001B9);
    return f;
}

TEST_F(VideoValidators, ProgramStreamPacks) {
    auto f = programStream(50, 2048, true);
    auto v = over(f);
    Sig sig;
    ASSERT_TRUE(v.checkMPGFileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 102400u);
    EXPECT_TRUE(sig.skipFileSize());
    // Every pack after the first starts a sector (the walk begins at the second).
    const auto& done = v.scanState().mpgDoneArray;
    ASSERT_EQ(done.size(), 49u);
    EXPECT_EQ(done.values().front(), kAt + 4);
    EXPECT_EQ(done.values().back(), kAt + 49 * 4);
    EXPECT_FALSE(v.checkMPGFileAtBlock(kAt + 4, sig)) << "a pack already met";

    // The program end right after the last pack.
    auto g = programStream(10, 2048, false);
    g.resize(g.size() + 4);
    storeBE32(g.data() + 20480, 0x000001B9);
    auto w = over(g);
    ASSERT_TRUE(w.checkMPGFileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 20484u);

    // No second pack header within 63 sectors.
    auto lone = programStream(1, 63 * 512 + 100, false);
    auto x = over(lone);
    EXPECT_FALSE(x.checkMPGFileAtBlock(kAt, sig));

    // Other first bytes: accepted with nothing found.
    auto y = over({0, 0, 1, 0xBB});
    ASSERT_TRUE(y.checkMPGFileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 0u);
}

TEST_F(VideoValidators, VideoStreamEndsAtItsEndCode) {
    // A 64 x 48 sequence: T = 1,024 + 9,216 positions. Start codes every 1,000 bytes, then the
    // sequence end code and zeros.
    std::vector<uint8_t> f(20000, 0x44);
    storeBE32(f.data(), 0x000001B3);
    f[4] = 0x04, f[5] = 0x00, f[6] = 0x30; // 64 x 48
    for (size_t at = 1000; at < 20000; at += 1000)
        storeBE32(f.data() + at, 0x00000100);
    f.resize(20004);
    storeBE32(f.data() + 20000, 0x000001B7);
    auto v = over(f);
    Sig sig;
    ASSERT_TRUE(v.checkMPGFileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 20004u);

    // A stream shorter than 10,241 positions gives nothing.
    std::vector<uint8_t> shortStream(f.begin(), f.begin() + 5000);
    shortStream.resize(5004);
    storeBE32(shortStream.data() + 5000, 0x000001B7);
    auto w = over(shortStream);
    ASSERT_TRUE(w.checkMPGFileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 0u);

    // Without an end code the walk ends T positions after the last start code, 4 bytes on.
    f.resize(20000);
    f.resize(60000, 0x44);
    auto x = over(f);
    ASSERT_TRUE(x.checkMPGFileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 19004u + 4);
}

// A stream of `count` packets of 188 bytes, each led by `timeCode` bytes; packet `bad` (if
// below count) has no sync byte, or the reserved adaptation-field control when `reserved`.
std::vector<uint8_t> transportStream(size_t timeCode, size_t count, size_t bad = SIZE_MAX, bool reserved = false) {
    const size_t packet = 188 + timeCode;
    std::vector<uint8_t> f(count * packet, 0xFF);
    for (size_t k = 0; k < count; ++k) {
        uint8_t* p = f.data() + k * packet;
        storeBE32(p, 0x0EBF4622u + static_cast<uint32_t>(k)); // a time code, overwritten without one
        storeBE32(p + timeCode, 0x47011110u | (k & 0xF));
        if (k == bad && reserved)
            p[timeCode + 3] &= 0xCF;
        else if (k == bad)
            p[timeCode] = 0x46;
    }
    return f;
}

TEST_F(VideoValidators, TransportStreamIsTheRunOfPacketsWithTheirSyncByte) {
    struct Case {
        const char* what;
        uint16_t offset; // the signature's header offset: where the first sync byte lies
        std::vector<uint8_t> stream;
        std::optional<uint64_t> size; // none: refused
        bool skip = true;
    };
    const Case cases[] = {
        {"188-byte packets, zeros after", 0, transportStream(0, 300), 300 * 188},
        {"192-byte packets, zeros after", 4, transportStream(4, 300), 300 * 192},
        {"packet 40 without its sync byte", 4, transportStream(4, 300, 40), 40 * 192},
        {"packet 40 with the reserved adaptation control", 0, transportStream(0, 300, 40, true), 40 * 188},
        {"192-byte packets read as 188-byte ones", 0, transportStream(4, 300), std::nullopt},
        {"188-byte packets read as 192-byte ones", 4, transportStream(0, 300), std::nullopt},
        {"fourth packet broken", 0, transportStream(0, 300, 3), std::nullopt},
        {"a text of G letters", 0, std::vector<uint8_t>(4000, 'G'), std::nullopt},
        {"a header offset no stream has", 2, transportStream(2, 300), std::nullopt},
    };
    for (const Case& c : cases) {
        auto v = over(c.stream);
        Sig sig;
        sig.setTypeOfFile(SigTypeMTS);
        sig.setOffset(c.offset);
        const bool accepted = v.runCheckForSig(sig, 0, nullptr, kAt);
        ASSERT_EQ(accepted, c.size.has_value()) << c.what;
        if (!c.size)
            continue;
        EXPECT_EQ(sig.foundSize(), *c.size) << c.what;
        EXPECT_EQ(sig.skipFileSize(), c.skip) << c.what;
        EXPECT_EQ(sig.skipSize(), *c.size / 512) << c.what;
    }

    // A signature file edited before the one-byte header (four header bytes at offset 4) still
    // finds the whole stream.
    auto v = over(transportStream(4, 300));
    Sig old;
    old.setTypeOfFile(SigTypeMTS);
    old.setHeader(0x47400010);
    old.setHeaderLength(4);
    old.setOffset(4);
    ASSERT_TRUE(v.checkMTSFileAtBlock(kAt, old));
    EXPECT_EQ(old.foundSize(), 300u * 192);

    // No end: the walk stops at the size budget or the volume's end, and nothing is skipped.
    auto w = over(transportStream(4, (4096 - kAt) * 512 / 192)); // to the volume's end
    Sig budgeted;
    budgeted.setOffset(4);
    budgeted.setDefaultSize(1);
    ASSERT_TRUE(w.checkMTSFileAtBlock(kAt, budgeted));
    EXPECT_EQ(budgeted.foundSize(), 1048576u / 192 * 192);
    EXPECT_FALSE(budgeted.skipFileSize());
    Sig open;
    open.setOffset(4);
    ASSERT_TRUE(w.checkMTSFileAtBlock(kAt, open));
    EXPECT_EQ(open.foundSize(), (4096u - kAt) * 512 / 192 * 192);
    EXPECT_FALSE(open.skipFileSize());
}

TEST_F(VideoValidators, StopFlagEndsTheWalks) {
    TestImage image(4096, 0, false);
    image.place(kAt, movie("isom"));
    auto media = image.open(dir / "stop.img");
    ValidatorVolume vol = wholeImage(media.get());
    vol.stopRequested = [] { return true; };
    SigValidator v(vol);
    Sig sig;
    ASSERT_TRUE(v.checkMP4FileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 0u);
}

} // namespace
