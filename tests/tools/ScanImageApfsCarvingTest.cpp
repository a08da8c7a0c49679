#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/ByteOrder.h"
#include "formats/apfs/ApfsObjPhys.h"
#include "support/Corpus.h"
#include "support/LittleEndian.h"
#include "support/TestApp.h"
#include "tools/ScanDriver.h"

// Carving an APFS container looks only at the blocks its space manager marks free, through the
// driver as the window runs it: nothing carved is a file the volume still lists. A damaged
// space manager is not used, the log says why, and every sector is carved as before.
namespace {

struct ScanOutput {
    int status = -1;
    std::vector<nlohmann::json> nodes;
    std::string log;
};

ScanOutput scan(const std::filesystem::path& image, const std::vector<std::string>& extra) {
    std::vector<std::string> args{image.string(), "--verbose"};
    args.insert(args.end(), extra.begin(), extra.end());
    DriverProcess p(args);
    ScanOutput r;
    if (!p.started())
        return r;
    r.status = p.wait();
    r.nodes = p.nodes();
    r.log = p.text("err");
    return r;
}

// A copy that stores only the image's non-zero 4 KiB blocks.
void sparseCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    std::vector<uint8_t> block(4096);
    off_t at = 0;
    for (ssize_t n; (n = ::pread(in, block.data(), block.size(), at)) > 0; at += n) {
        if (std::any_of(block.begin(), block.begin() + n, [](uint8_t b) { return b != 0; })) {
            ASSERT_EQ(::pwrite(out, block.data(), static_cast<size_t>(n), at), n);
        }
    }
    ASSERT_EQ(::ftruncate(out, at), 0);
    ::close(in);
    ::close(out);
}

std::vector<uint8_t> readBlock(const std::filesystem::path& image, uint64_t block) {
    std::vector<uint8_t> b(4096);
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::pread(fd, b.data(), b.size(), static_cast<off_t>(block * 4096)), 4096);
    ::close(fd);
    return b;
}

void writeBlock(const std::filesystem::path& image, uint64_t block, const std::vector<uint8_t>& b) {
    const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_EQ(::pwrite(fd, b.data(), b.size(), static_cast<off_t>(block * 4096)), 4096);
    ::close(fd);
}

// Nodes the carving run lists beyond those of the pass alone: the carved files.
std::vector<nlohmann::json> carved(const ScanOutput& pass, const ScanOutput& carving) {
    std::set<std::string> listed;
    for (const auto& n : pass.nodes)
        listed.insert(n.at("path").get<std::string>());
    std::vector<nlohmann::json> out;
    for (const auto& n : carving.nodes)
        if (n.at("type") == "file" && !listed.count(n.at("path").get<std::string>()))
            out.push_back(n);
    return out;
}

// The corpus image's space manager and its one chunk-info block (the test checks both are
// what it takes them for before damaging them).
constexpr uint64_t kSpacemanBlock = 1466;
constexpr uint64_t kChunkInfoBlock = 21027;

TEST(ScanImageApfsCarving, FreeBlocksOnlyAndEveryBlockWhenTheSpaceManagerIsDamaged) {
    REQUIRE_SCAN_DRIVER();
    VEMLO_CORPUS_IMAGE(image, "apfs");
    const nlohmann::json manifest = corpus::fsManifest("apfs");
    const nlohmann::json& entries = manifest.at("volumes").at(0).at("entries");
    std::set<std::string> existing;
    std::set<uint64_t> deletedStarts; // first bytes
    std::set<uint64_t> existingStarts;
    std::vector<std::pair<uint64_t, uint64_t>> existingBytes; // [from, to)
    for (const auto& e : entries) {
        if (e.at("type") != "file" || e.at("size") == 0)
            continue;
        if (e.at("state") != "existing" && !e.at("extents").empty())
            deletedStarts.insert(e.at("extents").at(0).at(0).get<uint64_t>());
        if (e.at("state") != "existing")
            continue;
        existing.insert(e.at("sha256").get<std::string>());
        if (!e.at("extents").empty())
            existingStarts.insert(e.at("extents").at(0).at(0).get<uint64_t>());
        for (const auto& x : e.at("extents"))
            existingBytes.emplace_back(x.at(0).get<uint64_t>(), x.at(0).get<uint64_t>() + x.at(1).get<uint64_t>());
    }
    const auto insideExisting = [&](uint64_t byte) {
        return std::any_of(existingBytes.begin(), existingBytes.end(),
                           [&](const auto& r) { return byte >= r.first && byte < r.second; });
    };

    const ScanOutput pass = scan(image, {"--raw-search-mode", "0"});
    ASSERT_EQ(pass.status, 0) << pass.log;
    size_t freeOnlyCount[2] = {0, 0};
    for (const char* method : {"0", "1"}) {
        SCOPED_TRACE(std::string("method ") + method);
        const ScanOutput r = scan(image, {"--raw-search-mode", "1", "--method", method, "--signatures", "all"});
        ASSERT_EQ(r.status, 0) << r.log;
        EXPECT_NE(r.log.find("APFS free-space search: space manager of checkpoint 324"), std::string::npos) << r.log;
        const auto files = carved(pass, r);
        int deletedFound = 0;
        for (const auto& f : files) {
            const std::string sha = f.value("sha256", "");
            EXPECT_FALSE(existing.count(sha)) << f.dump();
            const uint64_t start = f.at("extents").at(0).at(0).get<uint64_t>() * 512;
            EXPECT_FALSE(insideExisting(start)) << f.dump();
            deletedFound += deletedStarts.count(start) != 0;
        }
        // The deleted document, photo and picture lie in free blocks and are found where they begin.
        EXPECT_GE(deletedFound, 3) << files.size() << " carved";
        freeOnlyCount[method[0] - '0'] = files.size();
    }

    TempDir dir;
    struct Damage {
        const char* what;
        uint64_t block;
        uint16_t type; // what the block must hold before the damage
        void (*apply)(std::vector<uint8_t>&);
        bool reseal;   // the checksum made right again: a check other than the checksum refuses it
        const char* logged;
    };
    const Damage damages[] = {
        {"a flipped bit in the space manager", kSpacemanBlock, 0x05, [](auto& b) { b[200] ^= 0x10; }, false,
         "the space manager fails its checksum"},
        {"a chunk out of its place", kChunkInfoBlock, 0x07, [](auto& b) { putLE64(&b[72 + 8], 5); }, true,
         "out of order or outside the container"},
        {"a bitmap beyond the container", kChunkInfoBlock, 0x07, [](auto& b) { putLE64(&b[40 + 24], 1ull << 40); },
         true, "out of order or outside the container"},
        {"more chunks than a block holds", kChunkInfoBlock, 0x07, [](auto& b) { putLE32(&b[36], 4000); }, true,
         "does not read or fails its checks"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        const auto copy = dir / (std::string("damaged-") + std::to_string(&d - damages) + ".img");
        sparseCopy(image, copy);
        std::vector<uint8_t> block = readBlock(copy, d.block);
        ASSERT_EQ(loadLE16(block.data() + 24), d.type) << "the corpus image is not the one this test knows";
        d.apply(block);
        if (d.reseal)
            putLE64(block.data(), *ObjPhys::checksumOf(block));
        writeBlock(copy, d.block, block);
        for (const char* method : {"0", "1"}) {
            const ScanOutput r = scan(copy, {"--raw-search-mode", "1", "--method", method, "--signatures", "all"});
            ASSERT_EQ(r.status, 0) << r.log;
            EXPECT_NE(r.log.find(d.logged), std::string::npos) << r.log;
            EXPECT_NE(r.log.find("; every sector is examined"), std::string::npos);
            // Every sector again, yet no live file the pass listed is carved a second time.
            const auto files = carved(pass, r);
            EXPECT_GE(files.size(), freeOnlyCount[method[0] - '0']) << method;
            for (const auto& f : files)
                EXPECT_FALSE(existingStarts.count(f.at("extents").at(0).at(0).get<uint64_t>() * 512)) << f.dump();
        }
    }
}

} // namespace
