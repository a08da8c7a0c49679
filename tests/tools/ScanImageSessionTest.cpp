#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/AutoRecoveryFiles.h"
#include "core/Volume.h"
#include "results/AutoRecoveryFile.h"
#include "support/Corpus.h"
#include "support/RecoveredTree.h"
#include "support/TestApp.h"
#include "tools/ScanDriver.h"

namespace {

int run(const std::vector<std::string>& args, std::vector<nlohmann::json>* nodes = nullptr, std::string* err = nullptr) {
    DriverProcess c(args);
    EXPECT_TRUE(c.started());
    const int status = c.wait();
    if (nodes)
        *nodes = c.nodes();
    if (err)
        *err = c.text("err");
    return status;
}

class SessionDriverTest : public testing::TestWithParam<const char*> {};

// A scan saved with --session-out and opened with --session-in prints the same tree, hashes
// included: the files read through the reopened session are the ones the scan found.
TEST_P(SessionDriverTest, SessionOutThenSessionInGivesTheSameTreeAndFiles) {
    REQUIRE_SCAN_DRIVER();
    VEMLO_CORPUS_IMAGE(image, GetParam());
    TempDir dir;
    const std::string session = (dir / "scan.zsf").string();
    std::vector<nlohmann::json> scanned, reopened;
    std::string err;
    ASSERT_EQ(run({image.string(), "--session-out", session}, &scanned, &err), 0) << err;
    // Saved from the reopened session, as the window saves.
    const auto saved = dir / "saved";
    ASSERT_EQ(run({image.string(), "--session-in", session, "--save", saved.string()}, &reopened, &err), 0) << err;
    ASSERT_GT(scanned.size(), 20u);
    ASSERT_EQ(reopened.size(), scanned.size());
    for (size_t i = 0; i < scanned.size(); ++i) {
        for (const char* key : {"path", "type", "size", "deleted", "extents"})
            EXPECT_EQ(reopened[i].at(key), scanned[i].at(key)) << scanned[i].dump();
        if (scanned[i].contains("sha256")) {
            EXPECT_EQ(reopened[i].at("sha256"), scanned[i].at("sha256")) << scanned[i].dump();
        }
    }
    // And against the manifest, for the files whose path is ASCII on every file system.
    std::map<std::string, std::string> hashes;
    for (const auto& n : reopened)
        if (n.contains("sha256") && n["sha256"].is_string())
            hashes[n["path"]] = n["sha256"];
    int matched = 0;
    const nlohmann::json manifest = corpus::fsManifest(GetParam());
    for (const auto& e : manifest["volumes"][0]["entries"]) {
        const std::string p = e["path"];
        if (e["type"] != "file" || e["state"] != "existing" || e["size"] == 0 ||
            std::any_of(p.begin(), p.end(), [](char ch) { return static_cast<unsigned char>(ch) > 0x7F; }))
            continue;
        EXPECT_EQ(hashes[p], e["sha256"].get<std::string>()) << p;
        std::ifstream in(saved / "Root" / p.substr(1), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(recovered::sha256(std::vector<uint8_t>(bytes.begin(), bytes.end())), e["sha256"].get<std::string>())
            << "saved " << p;
        ++matched;
    }
    EXPECT_GT(matched, 10);
}

INSTANTIATE_TEST_SUITE_P(Corpus, SessionDriverTest, testing::Values("fat16", "fat32", "exfat", "hfsplus"));

TEST(SessionDriverRefusalTest, AnotherImageOrADamagedSessionExitsOneWithOneLine) {
    REQUIRE_SCAN_DRIVER();
    VEMLO_CORPUS_IMAGE(fat16, "fat16");
    VEMLO_CORPUS_IMAGE(fat32, "fat32");
    TempDir dir;
    const std::string session = (dir / "scan.zsf").string();
    ASSERT_EQ(run({fat16.string(), "--no-hash", "--session-out", session}), 0);
    std::string err;
    EXPECT_EQ(run({fat32.string(), "--session-in", session}, nullptr, &err), 1);
    EXPECT_NE(err.find("is not the disk of this recovery session"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    std::filesystem::resize_file(session, std::filesystem::file_size(session) - 3);
    std::vector<nlohmann::json> nodes;
    EXPECT_EQ(run({fat16.string(), "--session-in", session}, &nodes, &err), 1);
    EXPECT_TRUE(nodes.empty());
    EXPECT_EQ(err, "vemlo-scan-image: This recovery session file is incomplete.\n");
    EXPECT_EQ(run({fat16.string(), "--session-in", (dir / "none.zsf").string()}, nullptr, &err), 1);
    EXPECT_EQ(run({fat16.string(), "--resume"}, nullptr, &err), 2);
    EXPECT_NE(err.find("--resume needs --state-dir"), std::string::npos) << err;
    TempDir empty;
    EXPECT_EQ(run({fat16.string(), "--resume", "--state-dir", empty.path().string()}, nullptr, &err), 1);
    EXPECT_NE(err.find("nothing to resume"), std::string::npos) << err;
}

// A carving scan killed with SIGKILL after a checkpoint, then resumed from its state folder:
// the restored tree, the replay from the saved position, and a final tree holding every file
// of the image once, as a scan that was never interrupted lists them.
TEST(ResumeDriverTest, AScanKilledAfterACheckpointResumesToTheSameTree) {
    REQUIRE_SCAN_DRIVER();
    VEMLO_CORPUS_IMAGE(fat16, "fat16");
    TempDir dir;
    // A disk whose first megabytes hold a FAT volume's files and gigabytes of nothing after them:
    // the whole-disk carving pass has carved every file by its first checkpoint, and walks long
    // enough after it to be caught.
    const auto image = dir / "big.img";
    std::filesystem::copy_file(fat16, image);
    std::filesystem::resize_file(image, uint64_t{4} << 30);
    const auto state = dir / "state";
    const std::vector<std::string> carving = {image.string(), "--no-hash", "--raw-search-mode", "3", "--method", "0",
                                              "--signatures", "photos"};
    std::vector<std::string> args = carving;
    args.push_back("--state-dir");
    args.push_back(state.string());
    std::vector<nlohmann::json> plain;
    ASSERT_EQ(run(carving, &plain), 0);
    ASSERT_GT(std::count_if(plain.begin(), plain.end(), [](const auto& n) { return n["type"] == "file"; }), 3);

    uint64_t position = 0;
    {
        DriverProcess first(args);
        ASSERT_TRUE(first.started());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto p = autorecovery::readPosition(state); p && *p > 0) {
                position = *p;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GT(position, 0u) << "no checkpoint was written";
        first.kill();
    }
    // What the killed run left: its tree and a position inside the range.
    auto_recovery_file::ReadResult left = auto_recovery_file::openScanInfoAutoRecovery(state);
    ASSERT_EQ(left.outcome, auto_recovery_file::Outcome::Restored);
    // The carved files came back from the records the killed run appended.
    const uint32_t filesBefore = left.restored->dirRoot->fileCount;
    EXPECT_GT(left.restored->appendedRecords, 0u);
    const uint64_t saved = *left.restored->autoRecBeginSize;
    EXPECT_GE(saved, position);
    EXPECT_LT(saved, (uint64_t{4} << 30) / 512);

    std::vector<std::string> resume = args;
    resume.push_back("--resume");
    resume.push_back("--verbose");
    std::vector<nlohmann::json> resumed;
    std::string err;
    ASSERT_EQ(run(resume, &resumed, &err), 0) << err;
    EXPECT_NE(err.find("resuming with " + std::to_string(filesBefore) + " files restored"), std::string::npos) << err;
    // Every file once, none lost.
    std::map<std::string, int> seen;
    size_t filesAfter = 0;
    for (const auto& n : resumed) {
        ++seen[n["path"]];
        filesAfter += n["type"] == "file";
    }
    for (const auto& [path, count] : seen)
        EXPECT_EQ(count, 1) << path;
    ASSERT_EQ(resumed.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i)
        for (const char* key : {"path", "type", "size", "deleted", "extents"})
            EXPECT_EQ(resumed[i].at(key), plain[i].at(key)) << plain[i].dump();
    // The completed scan removed the pair.
    EXPECT_FALSE(std::filesystem::exists(autorecovery::recordFile(state)));
    std::cout << "[ figures  ] killed at unit " << saved << "; files restored " << filesBefore << ", files after "
              << filesAfter << " (uninterrupted scan " << plain.size() << " nodes, "
              << left.restored->appendedRecords << " records appended before the kill)\n";
}

} // namespace
