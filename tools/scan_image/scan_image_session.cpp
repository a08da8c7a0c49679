// The scan driver's recovery sessions and resume: the same engine calls as the window's.

#include <cstdio>
#include <system_error>

#include "common/Keys.h"
#include "common/Utf16Text.h"
#include "core/Volume.h"
#include "results/AutoRecoveryFile.h"
#include "results/RecoverySessionFile.h"
#include "results/ResumeReplay.h"
#include "results/SessionRebinding.h"
#include "scan_image.h"
#include "tree/NewDir.h"

namespace scanimage {

namespace {

// Both the auto-recovery pair and the saved session take their settings here, so the two kinds of
// file agree. The scan mode is the one scanModeFor derives, not an option copied over: a target
// with raw search mode 5 is stored as scan mode 4, or as 5 when the advanced mode is chosen.
recovery_session::ScanSettings settingsOf(const Options& options, const Target& target) {
    recovery_session::ScanSettings s;
    s.scanMode = scanModeFor(options, target);
    s.rawSearchMode = target.rawSearchMode;
    return s;
}

// A reopened tree keeps no node IDs: its special folders are known by name under Root.
const NewDir* folderNamed(const NewDir* root, std::u16string_view name) {
    // Looks at the direct children of root only and returns the first match. A null root or a cell
    // without a node is passed over, and a file of the same name does not count.
    for (const NewDirP* c = root ? root->childList : nullptr; c; c = c->next)
        if (c->dir && c->dir->fileType == kFolderType && NewDirOps::fileNameOfDir(c->dir) == name)
            return c->dir;
    return nullptr;
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    // Equal strings settle it without touching the disk. Otherwise equivalent lets a relative path
    // or a link match its target; with the error code it returns false on failure instead of
    // throwing, so a path that cannot be resolved counts as a different file.
    return a == b || std::filesystem::equivalent(a, b, ec);
}

} // namespace

bool writeAutoRecoveryPair(Volume& volume, const std::filesystem::path& folder, const Options& options,
                           const Target& target) {
    auto_recovery_file::SaveRequest r;
    r.volume = &volume;
    r.mainScanStatus = "Searching for deleted files from " + volume.volumeName;
    // An advanced option that was not given counts as false, here as in scanModeFor, so the
    // tree-scan mode and the scan mode in the settings cannot disagree.
    r.treeScanMode = options.advanced.value_or(false) ? 1 : 0;
    r.settings = settingsOf(options, target);
    return auto_recovery_file::saveScanInfoAutoRecovery(folder, r);
}

// Restores the saved state, checks that it belongs to the given image, and turns it into a volume
// and a request ready to scan. Each step that fails fills error and returns nothing, so a caller
// never gets half a resume.
std::optional<Resumed> resumeFromState(const Options& options, const std::filesystem::path& folder, std::string& error) {
    auto_recovery_file::ReadResult read = auto_recovery_file::openScanInfoAutoRecovery(folder);
    if (read.outcome == auto_recovery_file::Outcome::NoFile) {
        error = "no auto-recovery file in " + folder.string() + ": nothing to resume";
        return std::nullopt;
    }
    // A missing file was reported above, so any other outcome that restored nothing ends up here
    // as damage.
    if (!read.restored) {
        error = "the auto-recovery file in " + folder.string() + " is damaged: nothing was restored";
        return std::nullopt;
    }
    auto_recovery_file::Restored& restored = *read.restored;
    // The stored path is used only when it is the image given: the device the pair belongs to.
    if (!sameFile(restored.volume->path(), options.image)) {
        error = "the auto-recovery file belongs to " + restored.volume->path() + ", not to " + options.image;
        return std::nullopt;
    }
    // The stored path may be another spelling of the same file, such as a link, so from here on
    // the volume carries the path given now.
    restored.volume->setPath(options.image);
    restored.volume->setCPath();
    ScanRequest::Signatures types;
    // The signature file is read only when the saved state lists signature extensions. Otherwise
    // types stays empty, and an unreadable signature file cannot stop the resume.
    if (!restored.autoRecSigExtArray.empty()) {
        auto loaded = loadSignatures(options, error);
        if (!loaded)
            return std::nullopt;
        types = std::move(*loaded);
    }
    Resumed r;
    // Taken before prepare receives restored, so the figure describes the tree as it was read. A
    // state without a tree counts as zero files.
    r.restoredFiles = restored.dirRoot ? restored.dirRoot->fileCount : 0;
    auto replay = resume_replay::prepare(
        restored, resume_replay::chosenSignatures(types, restored.autoRecSigExtArray));
    if (!replay) {
        error = "the auto-recovery file names no scan that resumes";
        return std::nullopt;
    }
    r.volume = std::move(replay->volume);
    r.request = std::move(replay->request);
    return r;
}

bool saveSessionOut(const Options& options, const Target& target, Volume& volume, const NewDir* root,
                    std::string& error) {
    recovery_session::SaveRequest r;
    r.volume = &volume;
    r.dirRoot = root;
    r.settings = settingsOf(options, target);
    // The image stands for both the disk and the volume on it, so its path is also the parent
    // drive's.
    r.parentDrivePath = options.image;
    const recovery_session::SaveResult saved = recovery_session::saveScanInfo(options.sessionOut, r);
    if (!saved.saved)
        error = "the recovery session was not saved: " + saved.error;
    return saved.saved;
}

int runSessionIn(const Options& options, uint64_t imageSize) {
    auto failWith = [](const std::string& message) {
        std::fprintf(stderr, "vemlo-scan-image: %s\n", validUtf8(message).c_str());
        return kExitFailed;
    };
    recovery_session::OpenResult opened = recovery_session::openScanInfo(options.sessionIn);
    // Tested before the missing session, so that a foreign file gets its own message rather than
    // being called incomplete.
    if (opened.head.check == recovery_session::HeadCheck::Foreign)
        return failWith("This recovery session file belongs to " + opened.head.foundVersion + ". Can not process.");
    if (!opened.session)
        return failWith("This recovery session file is incomplete.");
    recovery_session::OpenedSession& s = *opened.session;

    // The image is the one disk, and the one volume, listed now.
    Value drive = Value::dictionary();
    drive.set(keys::kPath, options.image);
    drive.set(keys::kSize, imageSize);
    Value::Array volumes;
    std::string ignored;
    // A failure here is not fatal, which is why its message is dropped: the volume list then stays
    // empty and rebind has only the drive to go by.
    const std::optional<Target> t = describeTarget(options, imageSize, ignored);
    if (t) {
        Value v = t->dictionary;
        v.set(keys::kPath, options.image);
        // A size from describeTarget is kept, since a partition is smaller than the image: with
        // 512-byte sectors, a 10485760-byte image and an offset of 1048576, it is 9437184.
        if (!v[keys::kSize].isNumber())
            v.set(keys::kSize, imageSize);
        volumes.push_back(v);
    }
    const session_rebinding::Result bound = session_rebinding::rebind(
        *s.volume, s.first5Sectors, s.settings.partitionListDictArray, s.settings.partitionScanListDictArray,
        std::make_shared<const Value::Array>(Value::Array{drive}), std::make_shared<const Value::Array>(volumes));
    if (!bound.bound)
        return failWith(options.image + " is not the disk of this recovery session" +
                        (bound.alert ? " (" + bound.alert->title + ")" : std::string()));

    // Filled in only after rebind has accepted the disk. The division rounds down, so a trailing
    // part of a sector is not counted: 1000000 bytes in 512-byte sectors give 1953.
    Addressing a;
    a.path = s.volume->cPath();
    a.sectorSize = static_cast<uint32_t>(s.volume->u32BytesInSector());
    a.sizeInSectors = imageSize / a.sectorSize;
    a.volumeStart = s.volume->HPlusVolStart;
    a.deviceSectors =
        s.volume->volumeContent == keys::kContentAPFS || s.volume->volumeContent == keys::kContentAPFSContainer;
    const NewDir* root = s.dirRoot.get();
    const TreeFigures f = writeTree(stdout, a, root, folderNamed(root, u"Lost Files"),
                                    folderNamed(root, u"Lost Folders"), options.hash);
    std::string line = "{\"summary\":{\"image\":";
    appendJsonString(line, validUtf8(options.image));
    line += ",\"session\":";
    appendJsonString(line, validUtf8(options.sessionIn));
    line += ",\"content\":";
    appendJsonString(line, validUtf8(s.volume->volumeContent));
    line += ",\"raw_search_mode\":" + std::to_string(s.settings.rawSearchMode);
    line += ",\"nodes\":" + std::to_string(f.nodes) + ",\"dirs\":" + std::to_string(f.dirs) +
            ",\"files\":" + std::to_string(f.files) + ",\"deleted\":" + std::to_string(f.deleted) +
            ",\"lost\":" + std::to_string(f.lost);
    if (options.hash)
        line += ",\"unhashed\":" + std::to_string(f.unhashed);
    line += ",\"drive_path_changed\":" + std::string(bound.foundDrivePathIsDifferent ? "true" : "false");
    // Both JSON objects are still open at this call and are closed just below. If saving fails, no
    // summary is printed, although the tree's lines have already been written to stdout.
    if (!options.saveDir.empty() && !saveTree(options, *s.volume, t.value_or(Target{}), s.dirRoot.get(), line))
        return kExitFailed;
    line += "}}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Output is buffered, so a write error may first show at the flush; ignoring it could report
    // success for a truncated listing.
    return std::fflush(stdout) == 0 ? 0 : failWith("cannot write the output");
}

} // namespace scanimage
