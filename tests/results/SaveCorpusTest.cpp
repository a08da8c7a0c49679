/*
 * Scans a corpus disk image, saves its whole tree once from the Data View and once from the File
 * Types View, and compares the saved files with the manifest's paths and SHA-256 sums. The
 * function scanned makes the volume and its tree, MarkedFilesWriter writes into two separate
 * temporary folders, and savedFiles turns each of them into a map from path to hash. Names are
 * brought to one composed form on both sides before they are looked up.
 */
#include <gtest/gtest.h>

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "common/Keys.h"
#include "common/Utf16Text.h"
#include "core/Volume.h"
#include "device/DeviceIO.h"
#include "results/MarkedFilesWriter.h"
#include "results/ResultTreeViews.h"
#include "results/SavePatternedImage.h"
#include "support/Corpus.h"
#include "support/DiskFixture.h"
#include "support/RecoveredTree.h"
#include "support/TestApp.h"

namespace {

namespace fs = std::filesystem;
using View = ResultTreeViews::View;

struct Image {
    const char* name;
    const char* content;
};

const Image kImages[] = {
    {"fat12", keys::kContentFAT12},   {"fat16", keys::kContentFAT16},      {"fat32", keys::kContentFAT32},
    {"exfat", keys::kContentExFAT},   {"hfsplus", keys::kContentAppleHFS}, {"hfsx", keys::kContentAppleHFSX},
    {"apfs", keys::kContentAPFSContainer},
};

void PrintTo(const Image& i, std::ostream* os) {
    *os << i.name;
}

// HFS+ keeps names decomposed; the manifests give them composed.
std::string composed(const std::string& utf8) {
    const std::u16string name = utf8ToUtf16(utf8).value_or(u"");
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    // Composed UTF-16 can grow to at most three times its length; the 8 units more keep the buffer
    // from being empty for an empty name. A name of 10 units gets 38.
    std::u16string out(name.size() * 3 + 8, u'\0');
    const int32_t n = unorm2_normalize(nfc, name.data(), static_cast<int32_t>(name.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &status);
    // n counts the units written; after an ICU error the result is empty rather than half filled.
    out.resize(U_SUCCESS(status) ? static_cast<size_t>(n) : 0);
    return utf16ToUtf8(out);
}

// Works on bytes. The unsigned char parameter is needed because std::tolower is undefined for
// negative values, which UTF-8 bytes above 0x7F are where char is signed.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Every saved file by its composed path below the top folder, with its SHA-256.
std::map<std::string, std::string> savedFiles(const fs::path& top) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file())
            out[composed("/" + it->path().lexically_relative(top).string())] =
                recovered::sha256(fileBytes(it->path()));
    return out;
}

// Gives null if the volume cannot be made. The apfs image is passed as a whole drive that is also
// marked as a volume, with its own path as the parent drive; the others are passed as one
// partition covering the whole image.
std::unique_ptr<Volume> scanned(const Image& image, const fs::path& path) {
    Value dict;
    if (std::string(image.name) == "apfs") {
        dict = disk::driveDict(path, fs::file_size(path));
        dict.set(keys::kWhetherVolume, true);
        dict.set(keys::kVolumeName, "DevAPFS");
        dict.set(keys::kContent, image.content);
        dict.set(keys::kParentDrivePath, path.string());
    } else {
        dict = disk::partitionDict(path, 512, 0, fs::file_size(path), "Volume", image.content);
    }
    auto v = Volume::initWithDictionary(dict);
    if (v)
        v->startMakingTree(*ScanRequest::forRawSearchMode(5, 4, 0, {}));
    return v;
}

class SaveCorpus : public ::testing::TestWithParam<Image> {};

TEST_P(SaveCorpus, SavedFilesEqualTheManifestInTheDataAndFileTypesViews) {
    const Image& image = GetParam();
    VEMLO_CORPUS_IMAGE(path, image.name);
    TestApp app;
    TempDir dir;
    const auto manifest = corpus::fsManifest(image.name);
    auto v = scanned(image, path);
    ASSERT_TRUE(v && v->dirRoot.load());
    NewDir* root = v->dirRoot.load();
    devio::DevicePass pass(v->cPath());
    const SaveSource source = SaveSource::ofVolume(*v, image.content);

    fs::create_directory(dir / "data");
    fs::create_directory(dir / "types");
    ResultTreeViews views;
    views.showTree(root);
    views.mark(views.dirRootTemp(), 1);
    MarkedFilesWriter dataWriter(source, {}, nullptr);
    const MarkedFilesWriter::Tally data = dataWriter.saveDir(views.dirRootTemp(), (dir / "data").string());
    EXPECT_FALSE(data.aborted || data.deviceGone || data.destinationFailed);
    EXPECT_EQ(data.failedFiles, 0u);

    views.prepareTree(View::FileTypesAll);
    views.mark(views.dirRootTemp(), 1);
    MarkedFilesWriter typesWriter(source, {}, nullptr);
    const MarkedFilesWriter::Tally types = typesWriter.saveDir(views.dirRootTemp(), (dir / "types").string());
    EXPECT_EQ(types.filesSaved + types.incompleteFiles, data.filesSaved + data.incompleteFiles);

    const auto dataFiles = savedFiles(dir / "data");
    const auto typeFiles = savedFiles(dir / "types");
    int checked = 0;
    for (const auto& e : manifest["volumes"][0]["entries"]) {
        if (e["type"] != "file" || e["state"] != "existing")
            continue;
        const std::string p = e["path"];
        const std::string sha = e["sha256"];
        if (e["size"].get<uint64_t>() == 0) {
            EXPECT_EQ(dataFiles.count(composed("/Root" + p)), 0u) << p << ": an empty file leaves nothing";
            continue;
        }
        ++checked;
        // The Data View: the folders as the scan found them, under the root's folder.
        const auto it = dataFiles.find(composed("/Root" + p));
        ASSERT_NE(it, dataFiles.end()) << image.name << ": " << p << " not saved in the Data View";
        EXPECT_EQ(it->second, sha) << image.name << ": " << p;
        // The File Types View: the file in the folder of its extension, "<ext> [n]".
        const std::string base = p.substr(p.rfind('/') + 1);
        const size_t dot = base.rfind('.');
        // photo.JPG gives jpg; a name without a dot is its own type, so README gives readme.
        // Lowering both sides lets "JPG [1]" and "jpg [2]" match alike.
        const std::string ext = lower(dot == std::string::npos ? base : base.substr(dot + 1));
        bool found = false;
        for (const auto& [saved, hash] : typeFiles) {
            const std::string folder = lower(saved.substr(0, saved.rfind('/')));
            // The number in the label is not taken from the manifest, so the folder is matched by
            // its start, and the " [" keeps doc from matching "docx [1]". The hash identifies the
            // file, as its name is not compared here.
            if (folder.starts_with("/root/" + ext + " [") && hash == sha)
                found = true;
        }
        EXPECT_TRUE(found) << image.name << ": " << p << " not saved under its type folder";
    }
    // Guards against a manifest with few or no matching entries, for which the loop would pass
    // without checking much.
    EXPECT_GT(checked, 10);

    views.returnTree();
    // freeTree leaves root null, and handing that to the volume keeps it from holding on to the
    // freed tree.
    views.freeTree(root);
    v->setDirRoot(root);
}

INSTANTIATE_TEST_SUITE_P(Images, SaveCorpus, ::testing::ValuesIn(kImages),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
