#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/Keys.h"
#include "common/Utf16Text.h"
#include "core/Volume.h"
#include "device/FileSystemDetection.h"
#include "support/Corpus.h"
#include "support/RecoveredTree.h"
#include "support/TestApp.h"
#include "tools/ScanDriver.h"
#include "tree/NewDir.h"

namespace {

struct DriverRun {
    int exitStatus = -1; // -1 when it ended by a signal
    std::string out;
    std::string err;
};

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the driver to its end.
DriverRun runDriver(const std::vector<std::string>& args) {
    DriverRun r;
    DriverProcess p(args);
    if (!p.started()) {
        ADD_FAILURE() << "cannot start " << kScanDriver << ": " << std::strerror(p.spawnError());
        return r;
    }
    r.exitStatus = p.wait();
    r.out = p.text("out");
    r.err = p.text("err");
    return r;
}

// A mebibyte of random bytes: an image no pass knows.
void writeNoise(const std::filesystem::path& path, unsigned seed) {
    std::vector<uint8_t> noise(1 << 20);
    std::mt19937 rng(seed);
    for (uint8_t& b : noise)
        b = static_cast<uint8_t>(rng());
    writeFile(path, noise);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Every line parsed (the parser refuses invalid UTF-8); the last one is the summary.
std::vector<nlohmann::json> parseOutput(const DriverRun& r) {
    std::vector<nlohmann::json> out;
    for (const std::string& line : lines(r.out))
        out.push_back(nlohmann::json::parse(line));
    return out;
}

struct CorpusCase {
    const char* image;
    size_t volume; // in the manifest; a volume inside a partition map is scanned at its offset
};

void PrintTo(const CorpusCase& c, std::ostream* os) {
    *os << c.image << " volume " << c.volume;
}

class ScanImageCorpusTest : public testing::TestWithParam<CorpusCase> {};

TEST_P(ScanImageCorpusTest, ListsEveryExistingFileWithItsContent) {
    REQUIRE_SCAN_DRIVER();
    VEMLO_CORPUS_IMAGE(image, GetParam().image);
    const nlohmann::json manifest = corpus::fsManifest(GetParam().image);
    struct stat before {};
    ASSERT_EQ(stat(image.c_str(), &before), 0);

    const nlohmann::json& volume = manifest.at("volumes").at(GetParam().volume);
    std::vector<std::string> args{image.string()};
    if (const auto offset = volume.at("offset").get<uint64_t>(); offset != 0)
        args.insert(args.end(), {"--offset", std::to_string(offset)});
    const DriverRun r = runDriver(args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::vector<nlohmann::json> out = parseOutput(r);
    ASSERT_FALSE(out.empty());
    const nlohmann::json& summary = out.back().at("summary");
    EXPECT_EQ(summary.at("nodes").get<size_t>(), out.size() - 1);

    std::multimap<std::string, const nlohmann::json*> byPath;
    const auto sectors = manifest.at("image_size").get<uint64_t>() / 512;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        byPath.emplace(folded(out[i].at("path").get<std::string>()), &out[i]);
        for (const auto& e : out[i].at("extents"))
            EXPECT_LE(e.at(0).get<uint64_t>() + e.at(1).get<uint64_t>(), sectors) << out[i].dump();
    }
    int checked = 0;
    for (const auto& entry : volume.at("entries")) {
        if (entry.at("type") != "file" || entry.at("state") != "existing")
            continue;
        ++checked;
        const std::string path = entry.at("path").get<std::string>();
        bool found = false;
        auto [from, to] = byPath.equal_range(folded(path));
        for (auto it = from; it != to && !found; ++it) {
            const nlohmann::json& node = *it->second;
            found = node.at("type") == "file" && !node.at("deleted").get<bool>() &&
                    !node.at("lost").get<bool>() && node.at("size") == entry.at("size") &&
                    node.value("sha256", "") == entry.at("sha256");
        }
        EXPECT_TRUE(found) << path;
    }
    EXPECT_GT(checked, 10);

    // Read-only: the image is as it was.
    struct stat after {};
    ASSERT_EQ(stat(image.c_str(), &after), 0);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    // Without hashing the same tree comes out, with no digests.
    args.push_back("--no-hash");
    const DriverRun bare = runDriver(args);
    ASSERT_EQ(bare.exitStatus, 0) << bare.err;
    const std::vector<nlohmann::json> bareOut = parseOutput(bare);
    ASSERT_EQ(bareOut.size(), out.size());
    for (size_t i = 0; i + 1 < bareOut.size(); ++i) {
        EXPECT_FALSE(bareOut[i].contains("sha256"));
        EXPECT_EQ(bareOut[i].at("path"), out[i].at("path"));
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, ScanImageCorpusTest,
                         testing::Values(CorpusCase{"fat16", 0}, CorpusCase{"hfsplus_journaled", 0},
                                         CorpusCase{"exfat", 0}, CorpusCase{"gpt", 2}, CorpusCase{"apfs", 0}),
                         [](const auto& info) { return std::string(info.param.image); });

// The APFS sweep through the driver: 4096-byte sectors (blocks are sectors one to one) and the
// tree scan give every existing file at its path with its bytes, and the deleted files whose
// records survive in the image, marked deleted.
TEST(ScanImageTest, ApfsContainerOnFourKiBSectorsAndInTheTreeScan) {
    REQUIRE_SCAN_DRIVER();
    VEMLO_CORPUS_IMAGE(image, "apfs");
    const nlohmann::json manifest = corpus::fsManifest("apfs");
    const nlohmann::json& volume = manifest.at("volumes").at(0);
    const std::vector<std::vector<std::string>> runs{{image.string(), "--sector-size", "4096"},
                                                     {image.string(), "--mode", "advanced"}};
    for (const auto& args : runs) {
        const DriverRun r = runDriver(args);
        ASSERT_EQ(r.exitStatus, 0) << args.back() << "\n" << r.err;
        const std::vector<nlohmann::json> out = parseOutput(r);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back().at("summary").at("unhashed"), 0) << args.back();
        EXPECT_EQ(out.back().at("summary").at("unreadable"), 0) << args.back();
        std::map<std::string, const nlohmann::json*> byPath;
        for (size_t i = 0; i + 1 < out.size(); ++i)
            byPath.emplace(out[i].at("path").get<std::string>(), &out[i]);
        int deletedExact = 0;
        for (const auto& entry : volume.at("entries")) {
            if (entry.at("type") != "file")
                continue;
            const auto it = byPath.find(entry.at("path").get<std::string>());
            const bool exact = it != byPath.end() && it->second->value("sha256", "") == entry.at("sha256");
            if (entry.at("state") == "existing") {
                EXPECT_TRUE(exact && !it->second->at("deleted").get<bool>()) << args.back() << " " << entry.at("path");
            } else if (exact) {
                EXPECT_TRUE(it->second->at("deleted").get<bool>()) << args.back() << " " << entry.at("path");
                ++deletedExact;
            }
        }
        EXPECT_GE(deletedExact, 2) << args.back();
    }
}

// A name read from a disk may hold any UTF-16 units: a long-name entry of a real FAT16 volume
// gets an unpaired surrogate, and the output must stay valid JSON.
TEST(ScanImageTest, HostileNameStillGivesValidJson) {
    REQUIRE_SCAN_DRIVER();
    VEMLO_CORPUS_IMAGE(image, "fat16");
    std::string bytes = slurp(image);
    ASSERT_GT(bytes.size(), 512u);
    auto le16 = [&](size_t at) {
        return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
    };
    const size_t bps = le16(11);
    const size_t rootStart = (le16(14) + static_cast<uint8_t>(bytes[16]) * le16(22)) * bps;
    const size_t rootBytes = le16(17) * 32u;
    ASSERT_LE(rootStart + rootBytes, bytes.size());
    bool patched = false;
    for (size_t at = rootStart; at < rootStart + rootBytes && !patched; at += 32) {
        const auto first = static_cast<uint8_t>(bytes[at]);
        if (first != 0 && first != 0xE5 && bytes[at + 11] == 0x0F) {
            bytes[at + 1] = 0x00; // first name unit: 0xD800, a high surrogate with no low one after it
            bytes[at + 2] = static_cast<char>(0xD8);
            patched = true;
        }
    }
    ASSERT_TRUE(patched) << "no long-name entry in the root directory";
    TempDir dir;
    writeFile(dir / "hostile.img", std::vector<uint8_t>(bytes.begin(), bytes.end()));

    const DriverRun r = runDriver({(dir / "hostile.img").string()});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::vector<nlohmann::json> out;
    ASSERT_NO_THROW(out = parseOutput(r));
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(out.back().contains("summary"));
    // The unit that is no character shows as the replacement character.
    EXPECT_TRUE(std::any_of(out.begin(), out.end() - 1, [](const nlohmann::json& node) {
        return node.at("path").get<std::string>().find("\xEF\xBF\xBD") != std::string::npos;
    }));
}

TEST(ScanImageTest, RefusesBadArgumentsAndImagesWithOneLineAndAnExitStatus) {
    REQUIRE_SCAN_DRIVER();
    TempDir dir;
    writeNoise(dir / "noise.img", 11);
    writeFile(dir / "tiny.img", std::vector<uint8_t>(100, 0));
    const std::string img = (dir / "noise.img").string();
    // An HFS+ volume header over nothing: the engine alerts and gives up, and the driver
    // still says so on one line.
    std::vector<uint8_t> hfs(1 << 20, 0);
    hfs[1024] = 'H', hfs[1025] = '+', hfs[1027] = 4;
    hfs[1024 + 0x29] = 0x10;                    // 4096-byte blocks
    hfs[1024 + 0x2E] = 0x01;                    // 256 of them
    writeFile(dir / "hfs.img", hfs);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{}, 2},
        {{img, "--mode", "fast"}, 2},
        {{img, "--mode"}, 2},
        {{img, "--offset", "12x"}, 2},
        {{img, "--offset", "100"}, 2}, // not a whole sector
        {{img, "--sector-size", "0"}, 2},
        {{img, "--sector-size", "1000"}, 2},
        {{img, "--bogus\nline"}, 2},
        {{img, img}, 2},
        {{img, "--raw-search-mode", "6"}, 2},
        {{img, "--raw-search-mode", "-1"}, 2},
        {{img, "--method", "2", "--raw-search-mode", "1"}, 2},
        {{img, "--signatures", "music", "--raw-search-mode", "1"}, 2},
        {{img, "--content", ""}, 2},
        {{img, "--content", "FAT\t32"}, 2},
        // Options that do not belong to the mode.
        {{img, "--method", "1"}, 2},
        {{img, "--raw-search-mode", "0", "--method", "0"}, 2},
        {{img, "--raw-search-mode", "4", "--method", "1"}, 2},
        {{img, "--raw-search-mode", "5", "--signatures", "all"}, 2},
        {{img, "--raw-search-mode", "1", "--mode", "advanced"}, 2},
        {{img, "--raw-search-mode", "3", "--offset", "512"}, 2},
        {{img, "--raw-search-mode", "3", "--content", "FAT32"}, 2},
        {{img, "--save"}, 2},
        {{img, "--save", ""}, 2},
        {{img, "--session-out", (dir / "s.zsf").string()}, 1}, // random bytes: no file system
        {{img, "--session-in", (dir / "s.zsf").string()}, 1}, // no such session file
        {{img, "--resume"}, 2},
        {{img, "--state-dir"}, 2},
        {{(dir / "missing.img").string()}, 1},
        {{dir.path().string()}, 1},
        {{(dir / "fifo").string()}, 1},
        {{(dir / "tiny.img").string()}, 1},
        {{img, "--offset", "2097152"}, 1}, // past the end
        {{img}, 1},                        // random bytes: no file system
        {{img, "--raw-search-mode", "1"}, 1},
        {{img, "--mode", "advanced", "--offset", "4096"}, 1},
        {{(dir / "hfs.img").string()}, 1},
        {{img, "--raw-search-mode", "2", "--state-dir", (dir / "tiny.img").string()}, 1},
        // Refused before the scan: nothing is printed.
        {{img, "--raw-search-mode", "2", "--session-out", (dir / "tiny.img" / "s.zsf").string()}, 1},
        {{img, "--raw-search-mode", "2", "--resume", "--state-dir", (dir / "none").string()}, 1},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += " [" + a + "]";
        const DriverRun r = runDriver(c.args);
        EXPECT_EQ(r.exitStatus, c.status) << shown << "\n" << r.err;
        EXPECT_TRUE(r.out.empty()) << shown;
        const std::vector<std::string> errLines = lines(r.err);
        ASSERT_EQ(errLines.size(), 1u) << shown << "\n" << r.err;
        EXPECT_EQ(errLines[0].rfind("vemlo-scan-image: ", 0), 0u) << shown;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "none")) << "a state folder to resume from is not made";
}

// The state folder and the session's folder are made with every missing level before the scan
// starts, the state folder's for its owner alone whatever the umask.
TEST(ScanImageTest, StateAndSessionFoldersAreMadeWithEveryMissingLevel) {
    REQUIRE_SCAN_DRIVER();
    TempDir dir;
    writeNoise(dir / "noise.img", 12);
    const std::filesystem::path state = dir / "no" / "such";
    const std::filesystem::path session = dir / "new" / "deeper" / "s.zsf";
    const DriverRun r = runDriver({(dir / "noise.img").string(), "--raw-search-mode", "2", "--state-dir",
                                   state.string(), "--session-out", session.string()});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    for (const std::filesystem::path& level : {state.parent_path(), state}) {
        struct stat st {};
        ASSERT_EQ(::stat(level.c_str(), &st), 0) << level;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << level;
    }
    EXPECT_TRUE(std::filesystem::is_empty(state)) << "the pair goes once the scan is complete";
    EXPECT_TRUE(std::filesystem::is_regular_file(session));
}

// What the driver says when it refuses before the scan: exit status 1, one line naming the
// reason, and not one node line.
void expectRefusedBeforeTheScan(const DriverRun& r, const std::string& reason) {
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << "no node line before the refusal:\n" << r.out.substr(0, 400);
    const std::vector<std::string> errLines = lines(r.err);
    ASSERT_EQ(errLines.size(), 1u) << r.err;
    EXPECT_EQ(errLines[0].rfind("vemlo-scan-image: ", 0), 0u) << r.err;
    EXPECT_NE(errLines[0].find(reason), std::string::npos) << r.err;
}

// --save's folder is made before the scan, as the state and session folders are, and a session
// named as a folder is refused then: neither is found only when the scan has ended.
TEST(ScanImageTest, SaveAndSessionPlacesThatCannotBeUsedAreRefusedBeforeTheScan) {
    REQUIRE_SCAN_DRIVER();
    TempDir dir;
    writeNoise(dir / "noise.img", 13);
    std::ofstream(dir / "file") << "x";
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_directory_symlink(dir / "folder", dir / "link");
    struct Case {
        std::vector<std::string> options;
        std::string reason;
    };
    const Case cases[] = {
        {{"--save", (dir / "file" / "out").string()},
         "The folder " + (dir / "file" / "out").string() + " could not be made: Not a directory"},
        {{"--save", (dir / "file").string()}, "could not be made"},
        {{"--session-out", (dir / "folder").string()}, " names a folder: a session is saved as one file"},
        {{"--session-out", (dir / "link").string()}, (dir / "folder" / "scan.zsf").string()},
        {{"--session-out", (dir / "new").string() + "/"}, " names a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        std::vector<std::string> args{(dir / "noise.img").string(), "--raw-search-mode", "2"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        expectRefusedBeforeTheScan(runDriver(args), c.reason);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
}

// A folder bound over itself and remounted read-only, for the length of a test.
class ReadOnlyBind {
public:
    explicit ReadOnlyBind(const std::filesystem::path& folder) : at_(folder) {
        if (::mount(at_.c_str(), at_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            why_ = std::string("mount --bind: ") + std::strerror(errno);
            return;
        }
        if (::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            why_ = std::string("remounting read-only: ") + std::strerror(errno);
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    ~ReadOnlyBind() {
        if (why_.empty())
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    ReadOnlyBind(const ReadOnlyBind&) = delete;
    ReadOnlyBind& operator=(const ReadOnlyBind&) = delete;
    bool ready() const { return why_.empty(); }
    const std::string& why() const { return why_; }

private:
    std::filesystem::path at_;
    std::string why_;
};

// On a read-only mount, a folder there already or one to be made: refused as not writable
// before the scan, and nothing is made.
TEST(ScanImageTest, SaveOnAReadOnlyMountIsRefusedBeforeTheScan) {
    REQUIRE_SCAN_DRIVER();
    TempDir dir;
    writeNoise(dir / "noise.img", 14);
    std::filesystem::create_directories(dir / "ro" / "there");
    const ReadOnlyBind ro(dir / "ro");
    if (!ro.ready())
        GTEST_SKIP() << "no read-only mount can be made here (" << ro.why()
                     << "): mounting needs root and a mount namespace that allows it";
    for (const std::filesystem::path& save : {dir / "ro" / "there", dir / "ro" / "new" / "deeper"}) {
        SCOPED_TRACE(save.string());
        expectRefusedBeforeTheScan(
            runDriver({(dir / "noise.img").string(), "--raw-search-mode", "2", "--save", save.string()}),
            "The volume chosen to save data to, is not writable.");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "ro" / "new"));
}

} // namespace

namespace {

// One node as the driver prints it, less its digest and lost flag.
struct NodeLine {
    std::string path, type;
    uint64_t size = 0;
    bool deleted = false;
    std::vector<std::pair<uint64_t, uint64_t>> extents;
    bool operator==(const NodeLine&) const = default;
};

std::ostream& operator<<(std::ostream& os, const NodeLine& n) {
    os << n.path << " " << n.type << " " << n.size << (n.deleted ? " deleted" : "");
    for (const auto& [start, count] : n.extents)
        os << " [" << start << "," << count << "]";
    return os;
}

std::vector<NodeLine> nodesOf(const std::vector<nlohmann::json>& out) {
    std::vector<NodeLine> nodes;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        NodeLine n{out[i].at("path"), out[i].at("type"), out[i].at("size"), out[i].at("deleted"), {}};
        for (const auto& e : out[i].at("extents"))
            n.extents.emplace_back(e.at(0).get<uint64_t>(), e.at(1).get<uint64_t>());
        nodes.push_back(std::move(n));
    }
    return nodes;
}

// The tree in the driver's order (depth first, children in list order) and numbering (device
// sectors).
std::vector<NodeLine> nodesOf(const Volume& v) {
    std::vector<NodeLine> nodes;
    const bool apfs = v.volumeContent == keys::kContentAPFS;
    std::vector<std::pair<const NewDir*, std::string>> stack;
    if (v.dirRoot)
        stack.emplace_back(v.dirRoot, "");
    while (!stack.empty()) {
        auto [d, path] = stack.back();
        stack.pop_back();
        NodeLine n{path.empty() ? "/" : path, d->fileType == kFolderType ? "dir" : "file", d->fileSize, d->deleted != 0, {}};
        for (const ExtP* e = d->extentList; e; e = e->next)
            n.extents.emplace_back(apfs ? e->startBlock : d->startSectorOffset + v.HPlusVolStart + e->startBlock * d->sectorsPerBlock,
                                   apfs ? e->blockCount : e->blockCount * d->sectorsPerBlock);
        nodes.push_back(std::move(n));
        std::vector<const NewDir*> children;
        for (const NewDirP* c = d->childList; c; c = c->next)
            if (c->dir)
                children.push_back(c->dir);
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.emplace_back(*it, path + "/" + utf16ToUtf8(NewDirOps::fileNameOfDir(*it)));
    }
    return nodes;
}

// The pass the driver's entry runs for a volume filling the image, called directly on this
// thread, with the clean-up the entry ends with.
std::vector<NodeLine> directPass(const std::filesystem::path& image, const std::string& content) {
    TestApp app;
    Value d = Value::dictionary();
    d.set(keys::kWhetherVolume, true);
    d.set(keys::kPath, image.string());
    d.set(keys::kSize, static_cast<uint64_t>(std::filesystem::file_size(image)));
    d.set(keys::kPreferredBlockSize, 512);
    d.set(keys::kParentDrivePath, image.string());
    d.set(keys::kContent, content);
    d.set(keys::kSupportFileSystemRecovery, 1);
    auto v = Volume::initWithDictionary(d);
    if (!v)
        return {};
    v->resetSigArraysAndBtreesAndOthers();
    v->createRoot();
    if (content.starts_with("Apple")) {
        v->setScanMode(keys::kNormalScan);
        v->startMakingTreeHFS();
    } else if (content.starts_with("FAT")) {
        v->startFATFileSystemRecovery();
    } else if (content == keys::kContentExFAT) {
        v->startExFATFileSystemRecovery();
    } else {
        v->startAPFSFileSystemRecovery();
    }
    v->processDuplicateEntries();
    std::vector<NodeLine> nodes = nodesOf(*v);
    if (NewDir* root = v->dirRoot.exchange(nullptr))
        TreeViewingOps::freeNDir(&root);
    return nodes;
}

class ScanImageDirectTest : public testing::TestWithParam<const char*> {};

// One real run per file system: the driver, which runs the entry on a worker as the window
// does, gives the tree that the file-system pass gives when called directly.
TEST_P(ScanImageDirectTest, TreeEqualsTheDirectPass) {
    REQUIRE_SCAN_DRIVER();
    VEMLO_CORPUS_IMAGE(image, GetParam());
    const DriverRun r = runDriver({image.string(), "--no-hash"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const std::vector<nlohmann::json> out = parseOutput(r);
    ASSERT_FALSE(out.empty());
    const std::string content = out.back().at("summary").at("content");
    const std::vector<NodeLine> driver = nodesOf(out);
    const std::vector<NodeLine> direct = directPass(image, content);
    ASSERT_FALSE(direct.empty());
    ASSERT_EQ(driver.size(), direct.size());
    for (size_t i = 0; i < driver.size(); ++i)
        EXPECT_EQ(driver[i], direct[i]) << "node " << i;
}

INSTANTIATE_TEST_SUITE_P(Corpus, ScanImageDirectTest, testing::Values("fat16", "exfat", "hfsplus", "apfs"),
                         [](const auto& info) { return std::string(info.param); });

// The modes that carve run the pass, the pause handshake (the driver makes the auto-recovery
// pair in its state folder and the clean-up removes it) and the carving drivers, whose
// stand-ins add nothing yet: the same tree comes out.
TEST(ScanImageTest, CarvingModesRunThroughTheHandshakeAndTheDrivers) {
    REQUIRE_SCAN_DRIVER();
    VEMLO_CORPUS_IMAGE(image, "fat16");
    TempDir state;
    const DriverRun plain = runDriver({image.string(), "--no-hash"});
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    for (const char* method : {"0", "1"}) {
        SCOPED_TRACE(method);
        const DriverRun r = runDriver({image.string(), "--no-hash", "--raw-search-mode", "1", "--method", method,
                                       "--signatures", "photos", "--state-dir", state.path().string()});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_TRUE(r.err.empty()) << r.err;
        const auto out = parseOutput(r);
        const auto& summary = out.back().at("summary");
        EXPECT_EQ(summary.at("raw_search_mode"), 1);
        EXPECT_EQ(summary.at("entry"), "scanForDeletedFiles");
        EXPECT_EQ(summary.at("method").get<int>(), std::stoi(method));
        EXPECT_GT(summary.at("signatures").get<int>(), 0);
        EXPECT_EQ(nodesOf(out), nodesOf(parseOutput(plain)));
        EXPECT_TRUE(std::filesystem::is_empty(state.path()));
    }

    // A whole disk and a volume nothing reads are carved whole; verbose runs show progress.
    TempDir dir;
    writeNoise(dir / "noise.img", 5);
    struct Case {
        std::vector<std::string> args;
        const char* entry;
        bool rootDeleted;
    };
    const Case cases[] = {
        {{"--raw-search-mode", "3"}, "scanForDeletedFilesDisk", true},
        {{"--raw-search-mode", "2", "--method", "0"}, "scanForDeletedFiles", false},
        {{"--raw-search-mode", "2", "--content", "Windows_NTFS"}, "scanForDeletedFiles", false},
        {{"--raw-search-mode", "4", "--content", "Linux", "--mode", "advanced"}, "startMakingTree", false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{(dir / "noise.img").string(), "--verbose"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const DriverRun r = runDriver(args);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        const auto out = parseOutput(r);
        ASSERT_EQ(out.size(), 2u) << r.out;
        EXPECT_EQ(out[0].at("path"), "/");
        EXPECT_EQ(out[0].at("deleted").get<bool>(), c.rootDeleted);
        EXPECT_EQ(out.back().at("summary").at("entry"), c.entry);
        EXPECT_NE(r.err.find("progress {"), std::string::npos);
        EXPECT_NE(r.err.find("\"Tree Complete\":true"), std::string::npos);
    }
}

} // namespace

namespace {

// A FAT tree scan with photo carving: the carving after the tree scan passes over the first
// cluster of every file the FAT pass listed, so no listed file, live or deleted, is carved a
// second time.
TEST(ScanImageTest, FatTreeScanCarvesNoListedFileAgain) {
    REQUIRE_SCAN_DRIVER();
    for (const CorpusCase c : {CorpusCase{"fat16", 0}, CorpusCase{"fat32", 0}, CorpusCase{"mbr", 0}}) {
        SCOPED_TRACE(c.image);
        VEMLO_CORPUS_IMAGE(image, c.image);
        const nlohmann::json volume = corpus::fsManifest(c.image).at("volumes").at(c.volume);
        std::vector<std::string> args{image.string(), "--no-hash", "--raw-search-mode", "4", "--signatures", "photos"};
        if (const auto offset = volume.at("offset").get<uint64_t>(); offset != 0)
            args.insert(args.end(), {"--offset", std::to_string(offset)});
        const DriverRun r = runDriver(args);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        const auto out = parseOutput(r);
        EXPECT_EQ(out.back().at("summary").at("entry"), "startMakingTree");
        // Carved files lie in the type folders under the root; everything else was listed.
        std::set<uint64_t> listed;
        std::vector<const nlohmann::json*> carved;
        for (size_t i = 0; i + 1 < out.size(); ++i) {
            const nlohmann::json& n = out[i];
            if (n.at("type") != "file" || n.at("extents").empty())
                continue;
            const std::string path = n.at("path");
            const std::string top = path.substr(1, path.find('/', 1) - 1);
            const bool typeFolder = top.size() > 6 && top.ends_with(" Files") && top != "Lost Files" &&
                                    path.find('/', 1) != std::string::npos;
            if (typeFolder)
                carved.push_back(&n);
            else
                listed.insert(n.at("extents").at(0).at(0).get<uint64_t>());
        }
        EXPECT_GT(listed.size(), 20u);
        int duplicates = 0;
        for (const nlohmann::json* n : carved)
            if (listed.count(n->at("extents").at(0).at(0).get<uint64_t>())) {
                ++duplicates;
                ADD_FAILURE() << "carved again: " << n->dump();
            }
        std::printf("%s: %zu files listed, %zu carved, %d of them listed already\n", c.image, listed.size(),
                    carved.size(), duplicates);
    }
}

// The HFS+ passes beyond the catalog walk, as the window reaches them: "Advanced Scan" on
// damaged volumes (with the partition's content type given where the header is gone), and the
// deleted-file pass (with the journal sweeps) for raw-search modes 0 and 1.
TEST(ScanImageTest, HfsAdvancedScanAndDeletedFilePass) {
    REQUIRE_SCAN_DRIVER();
    VEMLO_CORPUS_IMAGE(nocatroot, "hfsplus_nocatroot");
    VEMLO_CORPUS_IMAGE(nohdr, "hfsplus_nohdr");
    VEMLO_CORPUS_IMAGE(journaled, "hfsplus_journaled");
    for (const auto& [image, name] : {std::pair{nocatroot, "hfsplus_nocatroot"}, std::pair{nohdr, "hfsplus_nohdr"}}) {
        const DriverRun r = runDriver({image.string(), "--mode", "advanced", "--content", "Apple_HFS"});
        ASSERT_EQ(r.exitStatus, 0) << name << "\n" << r.err;
        const auto out = parseOutput(r);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back().at("summary").at("scan"), "Advanced Scan");
        std::multiset<std::string> hashes;
        for (size_t i = 0; i + 1 < out.size(); ++i)
            if (out[i].at("type") == "file")
                hashes.insert(out[i].value("sha256", ""));
        const nlohmann::json manifest = corpus::fsManifest(name);
        for (const auto& e : manifest.at("volumes").at(0).at("entries")) {
            if (e.at("state") == "existing" && e.at("type") == "file") {
                EXPECT_TRUE(hashes.count(e.at("sha256").get<std::string>())) << name << " " << e.at("path");
            }
        }
    }
    for (const char* mode : {"0", "1"}) {
        const DriverRun r = runDriver({journaled.string(), "--verbose", "--no-hash", "--raw-search-mode", mode});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(parseOutput(r).back().at("summary").at("entry"), "scanForDeletedFiles");
        EXPECT_NE(r.err.find("Searching extra extents..."), std::string::npos) << mode;
        EXPECT_NE(r.err.find("Rearranging extra extents ..."), std::string::npos) << mode;
    }
}

// Carved files are listed like any other node: under their type folder, with size, extents
// and the hash of what the extents hold.
TEST(ScanImageTest, CarvedFilesAreListedUnderTheirTypeFolders) {
    REQUIRE_SCAN_DRIVER();
    const auto sample = corpus::carveSample("jpg/j08_320_small.jpg");
    if (sample.empty())
        GTEST_SKIP() << "the carve samples of the shared corpus are absent";
    const std::string bytes = slurp(sample);
    const std::vector<uint8_t> jpeg(bytes.begin(), bytes.end());
    std::vector<uint8_t> image(4096 * 512 + 300, 0); // ends on a partial sector
    std::copy(jpeg.begin(), jpeg.end(), image.begin() + 100 * 512);
    TempDir dir;
    writeFile(dir / "carve.img", image);
    struct Case {
        const char* method;
        const char* signatures;
        const char* path;
    };
    for (const Case c : {Case{"1", "photos", "/JPG Files/file1.jpg"}, Case{"0", "files", "/jpg files/File1.jpg"}}) {
        SCOPED_TRACE(c.path);
        const DriverRun r = runDriver({(dir / "carve.img").string(), "--raw-search-mode", "3", "--method", c.method,
                                       "--signatures", c.signatures});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        const auto out = parseOutput(r);
        const auto file = std::find_if(out.begin(), out.end(), [&](const nlohmann::json& j) {
            return j.contains("path") && j.at("path") == c.path;
        });
        ASSERT_NE(file, out.end()) << r.out;
        EXPECT_GE(file->at("size").get<uint64_t>(), jpeg.size());
        EXPECT_EQ(file->at("extents").at(0).at(0), 100);
        EXPECT_EQ(file->at("sha256").get<std::string>().size(), 64u);
        EXPECT_EQ(out.back().at("summary").at("unhashed"), 0);
        EXPECT_EQ(out.back().at("summary").at("unreadable"), 0);
    }
}

// --save marks every node and saves it through the window's writer: every file the driver
// could read whole is saved at its path under the root's folder with the same bytes.
TEST(ScanImageTest, SaveWritesEveryReadableFileWithItsDigest) {
    REQUIRE_SCAN_DRIVER();
    VEMLO_CORPUS_IMAGE(image, "fat16");
    TempDir dir;
    const DriverRun r = runDriver({image.string(), "--save", (dir / "saved").string()});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::vector<nlohmann::json> out = parseOutput(r);
    ASSERT_FALSE(out.empty());
    const nlohmann::json& summary = out.back().at("summary");
    uint64_t withData = 0;
    for (const nlohmann::json& line : out) {
        if (!line.contains("path") || line.at("type") != "file" || line.at("size") == 0)
            continue;
        ++withData;
        const std::filesystem::path saved = dir / "saved" / "Root" / line.at("path").get<std::string>().substr(1);
        ASSERT_TRUE(std::filesystem::exists(saved)) << saved;
        if (line.at("sha256").is_string()) {
            std::ifstream in(saved, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            EXPECT_EQ(recovered::sha256(std::vector<uint8_t>(bytes.begin(), bytes.end())), line.at("sha256"))
                << saved;
        }
    }
    EXPECT_GT(withData, 10u);
    EXPECT_EQ(summary.at("saved_files").get<uint64_t>() + summary.at("incomplete_files").get<uint64_t>(), withData);
    EXPECT_EQ(summary.at("failed_files"), 0);
}

// --save goes where the kernel resolves its path (a link's "..", not the text's), and a folder
// that cannot be made is refused for what it is, not for want of room.
TEST(ScanImageTest, SaveGoesWhereItsPathLeadsOrSaysWhyItCannot) {
    REQUIRE_SCAN_DRIVER();
    VEMLO_CORPUS_IMAGE(image, "fat16");
    TempDir dir;
    std::filesystem::create_directories(dir / "y" / "a");
    std::filesystem::create_directory(dir / "x");
    std::filesystem::create_directory_symlink(dir / "y" / "a", dir / "x" / "link");
    const DriverRun r = runDriver({image.string(), "--save", (dir / "x" / "link" / ".." / "saved").string()});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "y" / "saved" / "Root"));
    EXPECT_FALSE(std::filesystem::exists(dir / "x" / "saved"));

    std::filesystem::create_symlink(dir / "gone" / "x", dir / "dangling");
    const DriverRun dangling = runDriver({image.string(), "--save", (dir / "dangling").string()});
    EXPECT_EQ(dangling.exitStatus, 1);
    EXPECT_NE(dangling.err.find("could not be made"), std::string::npos) << dangling.err;
    EXPECT_EQ(dangling.err.find("free disk space"), std::string::npos) << dangling.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
}

} // namespace
