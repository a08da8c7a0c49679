// Every file-system image of the corpus, cut short while the device still claims the volume's
// full size (an image copied only in part, a disk that ends early): a scan may only see zeros
// where the device gave nothing, so it must list exactly what it lists on a copy whose missing
// tail is zeros: nothing listed again from bytes an earlier read left behind, and no crash.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Keys.h"
#include "core/Volume.h"
#include "device/DMedia.h"
#include "support/Corpus.h"
#include "support/DiskFixture.h"
#include "support/RecoveredTree.h"
#include "support/TestApp.h"
#include "tree/NewDir.h"

namespace {

namespace fs = std::filesystem;

void resize(const fs::path& file, uint64_t length) {
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(length)), 0);
}

std::string contentOf(const std::string& fsName) {
    if (fsName.starts_with("FAT"))
        return fsName;
    if (fsName == "exFAT")
        return keys::kContentExFAT;
    if (fsName == "HFS+")
        return keys::kContentAppleHFS;
    if (fsName == "HFSX")
        return keys::kContentAppleHFSX;
    if (fsName == "APFS")
        return keys::kContentAPFSContainer;
    return {};
}

// One line per node below Root, in listing order, with everything a result view or a save
// would take from it; then the alerts.
std::string describe(const Volume& v, const RecordingAppController& controller) {
    std::ostringstream out;
    if (v.dirRoot) {
        std::vector<std::pair<const NewDir*, std::string>> todo{{v.dirRoot, ""}};
        while (!todo.empty()) {
            auto [dir, path] = todo.back();
            todo.pop_back();
            for (NewDir* c : recovered::children(dir)) {
                const std::string p = path + "/" + recovered::utf8(NewDirOps::fileNameOfDir(c));
                out << p << " type " << c->fileType << " deleted " << int(c->deleted) << " size "
                    << c->fileSize << " offset " << c->startSectorOffset << " extents";
                for (const ExtP* e = c->extentList; e; e = e->next)
                    out << " " << e->startBlock << "+" << e->blockCount;
                out << "\n";
                todo.push_back({c, p});
            }
        }
    }
    for (const AlertRequest& a : controller.alerts())
        out << "alert " << a.title << "\n";
    return out.str();
}

enum class Entry { DeletedFiles, NormalTree, AdvancedTree };

// The scan entries that run different passes on a file system: one FAT pass; exFAT's plain and
// formatted-volume passes; HFS+'s journal, catalog and advanced passes.
std::vector<Entry> entriesFor(const std::string& fsName) {
    if (fsName.starts_with("FAT"))
        return {Entry::DeletedFiles};
    if (fsName == "exFAT")
        return {Entry::DeletedFiles, Entry::NormalTree};
    if (fsName == "APFS")
        return {Entry::NormalTree};
    return {Entry::DeletedFiles, Entry::NormalTree, Entry::AdvancedTree};
}

const char* nameOf(Entry e) {
    switch (e) {
    case Entry::DeletedFiles:
        return "deleted-file scan";
    case Entry::NormalTree:
        return "normal tree scan";
    case Entry::AdvancedTree:
        return "advanced tree scan";
    }
    return "";
}

// One scan entry on the volume at offset of the image, the device claiming size bytes.
std::string scan(const fs::path& image, const nlohmann::json& volume, Entry entry) {
    TestApp app;
    const uint64_t sectorSize = volume["sector_size"];
    auto v = Volume::initWithDictionary(disk::partitionDict(image, sectorSize, volume["offset"],
                                                            volume["size"], "CUT", contentOf(volume["fs"])));
    if (!v)
        return "no volume";
    switch (entry) {
    case Entry::DeletedFiles:
        v->scanForDeletedFiles(*ScanRequest::forRawSearchMode(0, 0, 0, {}));
        break;
    case Entry::NormalTree:
        v->startMakingTree(*ScanRequest::forRawSearchMode(5, 4, 0, {}));
        break;
    case Entry::AdvancedTree:
        v->startMakingTree(*ScanRequest::forRawSearchMode(5, 5, 1, {}));
        break;
    }
    const std::string text = describe(*v, app.controller);
    TreeBuildingOps::freeNDir(v->dirRoot);
    v->dirRoot = nullptr;
    return text;
}

// The partition readers on the whole image.
std::string partitions(const fs::path& image, uint64_t claimedSize, uint32_t sectorSize) {
    TestApp app;
    auto media = disk::media(image, static_cast<int>(sectorSize), claimedSize);
    Value::Array found;
    media->initialize(found);
    std::ostringstream out;
    for (const Value& p : found)
        out << p[keys::kVolumeName].toString() << " " << p[keys::kContent].toString() << " "
            << p[keys::kVolumeStart].toUInt64() << "+" << p[keys::kVolumeSizeInSectors].toUInt64() << "\n";
    return out.str();
}

std::vector<std::string> corpusImages() {
    std::vector<std::string> names;
    if (!corpus::available())
        return names;
    for (const auto& f : fs::directory_iterator(corpus::root() / "fs")) {
        const std::string file = f.path().filename().string();
        const std::string suffix = ".manifest.json";
        if (file.ends_with(suffix))
            names.push_back(file.substr(0, file.size() - suffix.size()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(CutShortImage, ScansSeeZerosWhereTheDeviceEnded) {
    const std::vector<std::string> images = corpusImages();
    if (images.empty())
        GTEST_SKIP() << "no corpus images under " << corpus::root() << " (the shared corpus is absent)";
    TempDir dir;
    int volumesCut = 0;
    for (const std::string& name : images) {
        const fs::path image = corpus::fsImage(name);
        ASSERT_FALSE(image.empty()) << name;
        const nlohmann::json manifest = corpus::fsManifest(name);
        const uint64_t imageSize = manifest["image_size"];
        const uint32_t diskSector = manifest["sector_size"];
        const bool partitioned = manifest["partition_map"]["type"] != "none";
        for (const auto& volume : manifest["volumes"]) {
            const std::string fsName = volume["fs"];
            if (contentOf(fsName).empty())
                continue;
            const uint64_t offset = volume["offset"];
            const uint64_t size = volume["size"];
            const uint64_t sector = volume["sector_size"];
            // Cuts on sector bounds through the volume, one inside a sector, and cuts a few
            // blocks before the first files' data, among the directories written before them.
            std::vector<uint64_t> cuts;
            for (uint64_t eighths : {1, 3, 5, 7})
                cuts.push_back(size * eighths / 8 / sector * sector);
            cuts.push_back(size / 2 / sector * sector + sector / 2 + 1);
            std::set<uint64_t> dataStarts;
            for (const auto& e : volume["entries"])
                for (const auto& extent : e.value("extents", nlohmann::json::array()))
                    dataStarts.insert(extent[0].get<uint64_t>() - offset);
            const uint64_t block = volume["block_size"];
            int taken = 0;
            for (auto it = dataStarts.begin(); it != dataStarts.end() && taken < 3; ++it, ++taken)
                for (uint64_t blocks : {1, 4, 11})
                    if (*it > blocks * block)
                        cuts.push_back(*it - blocks * block);
            for (const uint64_t cut : cuts) {
                SCOPED_TRACE(name + " " + fsName + "@" + std::to_string(offset) + " cut at " +
                             std::to_string(cut));
                const fs::path copy = dir / (name + ".cut");
                disk::copyPrefix(image, copy, offset + cut);
                const std::vector<Entry> entries = entriesFor(fsName);
                std::vector<std::string> cutScans;
                for (Entry e : entries)
                    cutScans.push_back(scan(copy, volume, e));
                const std::string cutMap = partitioned ? partitions(copy, imageSize, diskSector) : "";
                // The same bytes with the missing tail read as zeros.
                resize(copy, imageSize);
                for (size_t i = 0; i < entries.size(); ++i) {
                    EXPECT_EQ(cutScans[i], scan(copy, volume, entries[i])) << nameOf(entries[i]);
                }
                if (partitioned) {
                    EXPECT_EQ(cutMap, partitions(copy, imageSize, diskSector)) << "partition map";
                }
                fs::remove(copy);
            }
            ++volumesCut;
        }
    }
    std::cout << "volumes cut short: " << volumesCut << " in " << images.size() << " images\n";
}
