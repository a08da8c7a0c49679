#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "carving/CarvingPass.h"
#include "core/Volume.h"
#include "signatures/Sig.h"
#include "signatures/SigNode.h"
#include "signatures/SignatureFile.h"
#include "support/Corpus.h"
#include "support/DiskFixture.h"
#include "support/HFSPlusImageBuilder.h"
#include "support/RecoveredTree.h"
#include "support/TestApp.h"
#include "tree/NewDir.h"

namespace carvetest {

// The file types of one of the built signature files ("Sig_FR", "Sig_PR", "Sig_AL"), all chosen.
inline SigNode::List signatures(const std::string& name) {
    SigNode::List chosen;
    const auto tree = loadSignatureFile(std::filesystem::path(VEMLO_BINARY_DIR) / "Vemlo Recovery Software.app" /
                                        "Contents" / "Resources" / (name + ".dat"));
    if (!tree)
        return chosen;
    for (const auto& c : *tree)
        if (c->children())
            for (const auto& n : *c->children())
                chosen.push_back(n);
    return chosen;
}

inline std::set<std::string> extensionsOf(const SigNode::List& list) {
    std::set<std::string> e;
    for (const auto& n : list)
        if (n->sig())
            e.insert(n->sig()->extension());
    return e;
}

inline std::vector<uint8_t> readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A carve sample's bytes; empty when the corpus lacks it.
inline std::vector<uint8_t> sample(const std::string& file) {
    const auto p = corpus::carveSample(file);
    return p.empty() ? std::vector<uint8_t>{} : readBytes(p);
}

// An HFS+ volume of 4 KiB blocks whose allocation file (one block, at block 1) marks blocks 0
// to 15 in use and every other block free.
inline void useFirst16Blocks(hfsfixture::Volume& hfs) {
    hfsfixture::Bytes bitmap(4096, 0);
    bitmap[0] = bitmap[1] = 0xFF;
    hfs.put(1, bitmap);
    hfsfixture::putBE64(hfs.header, 112, 4096);
    hfsfixture::putBE32(hfs.header, 124, 1);
    hfsfixture::putBE32(hfs.header, 128, 1);
    hfsfixture::putBE32(hfs.header, 132, 1);
}

// A whole disk over an image file, as the drive list gives it.
inline Value wholeDisk(const std::filesystem::path& path, uint64_t bytes, int bps = 512) {
    Value d = disk::driveDict(path, bytes, bps);
    d.set(keys::kWhetherDiskDict, true);
    return d;
}

// The whole-disk driver of either carving method.
inline CarvingDriver wholeDiskDriver(bool plain) {
    return plain ? CarvingDriver::signatureSearchDiskStartAt : CarvingDriver::signatureSearchDiskPhotoMethodStartAt;
}

// A scan target over an image and the driver run on it, with the tree freed at the end.
struct DriverRun {
    TestApp app;
    std::unique_ptr<Volume> v;
    CarvingLoop::Totals totals;

    explicit DriverRun(const Value& dictionary) : v(Volume::initWithDictionary(dictionary)) {
        if (v) {
            v->resetSigArraysAndBtreesAndOthers();
            v->createRoot();
            v->setRawSearchStart(0, 100);
        }
    }
    ~DriverRun() {
        if (v && v->dirRoot) {
            NewDir* root = v->dirRoot;
            v->dirRoot = nullptr;
            TreeBuildingOps::freeNDir(root);
        }
    }
    CarvingLoop::Totals run(CarvingDriver driver, const SigNode::List& sigs, const std::filesystem::path& state = {},
                            uint64_t startAt = 0) {
        v->sigArray = sigs;
        v->btreeSigArray.reset();
        totals = runCarvingDriver(CarvingRun{*v, driver, startAt, state});
        return totals;
    }
    // Every carved file: its first extent's start and the node.
    std::multimap<uint64_t, NewDir*> files() const {
        std::multimap<uint64_t, NewDir*> out;
        for (NewDir* d : recovered::descendants(v->dirRoot))
            if (d->fileType == kFileType && d->extentList)
                out.emplace(d->extentList->startBlock, d);
        return out;
    }
    std::string sha256Of(const NewDir* file) const {
        const auto bytes = recovered::readFile(*v, file);
        return bytes ? recovered::sha256(*bytes) : std::string();
    }
};

} // namespace carvetest
