/*
 * Builds disk images in which the position of each corpus sample is known, so that a test can
 * compare what it finds with the returned list. Two of the layouts append samples and filler to a
 * buffer in memory and take each offset from its size as they go. The FAT32 layout lets external
 * tools place and delete the files, then searches the finished image for their bytes. One seeded
 * generator drives both the shuffle and the filler, so the order of draws decides the result. When
 * a sample or tool is missing, samples stays empty and whyNot tells why.
 */
#include "support/CarveDisk.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>

#include "support/Corpus.h"
#include "support/ExternalTool.h"
#include "support/TestApp.h"

namespace carvedisk {
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kSector = 512;

// The manifest's samples in the seed's order, or a reason why there are none.
std::vector<Placed> shuffledSamples(std::mt19937& rng, std::string& whyNot) {
    std::vector<Placed> samples;
    const auto manifest = corpus::carveManifest();
    if (!corpus::available() || !manifest.is_array() || manifest.empty()) {
        whyNot = "the carve samples of the shared corpus are absent (" + corpus::root().string() + ")";
        return samples;
    }
    for (const auto& e : manifest) {
        Placed p;
        p.type = e.at("type");
        p.file = e.at("file");
        p.sha256 = e.at("sha256");
        p.length = e.at("size");
        // One missing sample gives up the whole list, so callers need only test for an empty
        // result.
        if (corpus::carveSample(p.file).empty()) {
            whyNot = "the carve sample " + p.file + " is missing from " + corpus::root().string();
            return {};
        }
        samples.push_back(p);
    }
    std::shuffle(samples.begin(), samples.end(), rng);
    return samples;
}

// Zero filler takes nothing from the generator, while random filler takes one draw per byte and so
// shifts everything drawn later.
void appendGap(std::vector<uint8_t>& bytes, bool random, uint64_t sectors, std::mt19937& rng) {
    const size_t from = bytes.size();
    bytes.resize(from + sectors * kSector, 0);
    if (random)
        for (size_t i = from; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(rng());
}

} // namespace

std::vector<uint8_t> bytesOf(const Placed& sample) {
    return readFile(corpus::carveSample(sample.file));
}

Layout layOut(const fs::path& image, uint32_t seed) {
    Layout out;
    out.image = image;
    std::mt19937 rng(seed);
    std::vector<Placed> samples = shuffledSamples(rng, out.whyNot);
    if (samples.empty())
        return out;
    std::vector<uint8_t> bytes;
    appendGap(bytes, true, 64, rng);
    for (size_t i = 0; i < samples.size(); ++i) {
        Placed p = samples[i];
        p.offset = bytes.size();
        const auto data = bytesOf(p);
        bytes.insert(bytes.end(), data.begin(), data.end());
        // Pads with zeros to the next sector, which keeps the next offset aligned: 1000 bytes grow
        // to 1024, and 1024 stay as they are. The sample's length leaves the padding out.
        bytes.resize((bytes.size() + kSector - 1) / kSector * kSector, 0);
        out.samples.push_back(p);
        // Sample 0 gets no gap, sample 1 is followed by zeros, sample 2 by random bytes, and then
        // the cycle repeats.
        appendGap(bytes, i % 3 == 2, i % 3 == 0 ? 0 : 1 + rng() % 24, rng);
    }
    appendGap(bytes, true, 4096 + 17, rng);
    writeFile(image, bytes);
    out.size = bytes.size();
    return out;
}

std::vector<CutShort> cutShortGroups() {
    return {
        {"bmp/b01_640_24bit.bmp", 40, {"jpg/j08_320_small.jpg", "jpg/j07_800_gray.jpg", "png/p05_icon_alpha.png", "gif/g02_small.gif"}},
        {"wav/w02_8s_u8_8k.wav", 16, {"jpg/j08_320_small.jpg", "png/p05_icon_alpha.png", "pdf/pdf_gs_license.pdf"}},
        {"aif/a02_8s_s8.aif", 32, {"zip/z03_text_best.zip", "jpg/j07_800_gray.jpg", "bmp/b06_mono.bmp", "png/p05_icon_alpha.png"}},
        {"mov/q01_h264_mdat_first.mov", 128, {"jpg/j08_320_small.jpg", "png/p02_palette.png", "wav/w05_8s_adpcm.wav", "gif/g06_tiny.gif"}},
    };
}

Layout layOutBehindCutShortFiles(const fs::path& image, uint32_t seed) {
    Layout out;
    out.image = image;
    std::mt19937 rng(seed);
    std::map<std::string, Placed> byFile;
    // The map drops the shuffled order, since the groups fix where each file goes. The seed still
    // decides the filler bytes.
    for (const Placed& p : shuffledSamples(rng, out.whyNot))
        byFile.emplace(p.file, p);
    if (byFile.empty())
        return out;
    std::vector<uint8_t> bytes;
    const auto place = [&](const std::string& file) {
        Placed p = byFile.at(file);
        p.offset = bytes.size();
        const auto data = bytesOf(p);
        bytes.insert(bytes.end(), data.begin(), data.end());
        bytes.resize((bytes.size() + kSector - 1) / kSector * kSector, 0);
        out.samples.push_back(p);
    };
    appendGap(bytes, true, 64, rng);
    for (const CutShort& group : cutShortGroups()) {
        const auto data = bytesOf(byFile.at(group.file));
        // A sample at least this long is cut on a sector boundary (40 sectors keep 20480 bytes),
        // so the next one starts aligned without padding.
        const size_t kept = std::min<size_t>(data.size(), group.sectors * kSector);
        bytes.insert(bytes.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(kept));
        for (const std::string& file : group.behind)
            place(file);
        appendGap(bytes, true, 3, rng);
    }
    appendGap(bytes, true, 5, rng);
    place("cr2/et_CanonRaw.cr2");
    appendGap(bytes, true, 2048 + 7, rng);
    writeFile(image, bytes);
    out.size = bytes.size();
    return out;
}

Layout layOutOnFat32(const fs::path& image, uint32_t seed) {
    Layout out;
    out.image = image;
    std::mt19937 rng(seed);
    std::vector<Placed> samples = shuffledSamples(rng, out.whyNot);
    if (samples.empty())
        return out;
    std::error_code ec;
    fs::remove(image, ec); // mkfs.fat makes the file itself
    // One sector per cluster gives 512-byte clusters, and 65536 blocks of 1 KiB make a 64 MiB
    // image.
    if (!runTool({"mkfs.fat", "-F", "32", "-s", "1", "-i", "12345678", "-C", image.string(), "65536"})) {
        out.whyNot = "mkfs.fat (dosfstools) is not installed or failed";
        return out;
    }
    const fs::path staging = image.string() + ".files";
    fs::create_directories(staging);
    std::vector<std::string> copy{"mcopy", "-i", image.string()};
    for (size_t i = 0; i < samples.size(); ++i) {
        // Dropping the leading 1 leaves three digits, so 7 becomes 1007 and then 007. Names stay
        // unique for up to 1000 samples.
        const std::string number = std::to_string(1000 + i).substr(1);
        const std::string name = "S" + number + "." + samples[i].type.substr(0, 3);
        fs::copy_file(corpus::carveSample(samples[i].file), staging / name);
        copy.push_back((staging / name).string());
        if (i % 3 == 0)
            continue;
        std::vector<uint8_t> gap;
        appendGap(gap, i % 3 == 2, 1 + rng() % 24, rng);
        writeFile(staging / ("G" + number + ".BIN"), gap);
        copy.push_back((staging / ("G" + number + ".BIN")).string());
    }
    copy.push_back("::/");
    // Deleting frees the clusters but leaves their contents, which the search below relies on.
    const bool copied = runTool(copy) && runTool({"mdel", "-i", image.string(), "::/*"});
    fs::remove_all(staging);
    if (!copied) {
        out.whyNot = "mcopy or mdel (mtools) is not installed or failed";
        return out;
    }
    // mtools gives each file the next free clusters in the order named; find where each went.
    const auto bytes = readFile(image);
    // Each search begins where the last match ended, so the samples must lie in copy order and two
    // identical ones cannot match the same place.
    auto from = bytes.begin();
    for (Placed p : samples) {
        const auto data = bytesOf(p);
        const auto at = std::search(from, bytes.end(), std::boyer_moore_horspool_searcher(data.begin(), data.end()));
        if (at == bytes.end()) {
            out.whyNot = "mtools did not lay " + p.file + " in one run of clusters";
            // Drops the samples already found, so a failed layout never returns a partial list.
            out.samples.clear();
            return out;
        }
        p.offset = static_cast<uint64_t>(at - bytes.begin());
        from = at + static_cast<ptrdiff_t>(data.size());
        out.samples.push_back(p);
    }
    out.size = bytes.size();
    return out;
}

} // namespace carvedisk
