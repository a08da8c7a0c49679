// vemlo-scan-image: an image file in, the recovered tree out, one JSON object per line.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "carving/CarvingDriverTable.h"
#include "common/AppController.h"
#include "common/Keys.h"
#include "common/RecordingAppController.h"
#include "common/Utf16Text.h"
#include "core/AutoRecoveryFiles.h"
#include "core/ScanController.h"
#include "core/Volume.h"
#include "device/DeviceIO.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/SameDisk.h"
#include "results/MarkedFilesSaver.h"
#include "results/ResultTreeViews.h"
#include "results/SaveDestinationCheck.h"
#include "scan_image.h"
#include "tree/NewDir.h"

namespace {

using namespace scanimage;
using namespace std::chrono_literals;

// Messages are one line each: text that came from outside cannot break it.
void say(const std::string& message) {
    std::string line = validUtf8(message);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    std::fprintf(stderr, "vemlo-scan-image: %s\n", line.c_str());
}

int fail(int status, const std::string& message) {
    say(message);
    return status;
}

// The image's size in bytes, after checking that it opens read-only; nothing and the reason
// when it does not.
std::optional<uint64_t> imageSize(const std::string& path, std::string& error) {
    // Not blocking: a FIFO given as the image must be refused, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    std::optional<uint64_t> size;
    if (::fstat(fd, &st) != 0) {
        error = "cannot inspect " + path + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        error = path + " is neither an image file nor a block device";
    } else {
        const off_t end = ::lseek(fd, 0, SEEK_END);
        if (end < 0)
            error = "cannot size " + path + ": " + std::strerror(errno);
        else
            size = static_cast<uint64_t>(end);
    }
    ::close(fd);
    return size;
}

// A session is one file: a name that is a folder, or is written as one ("new/"), could only fail
// once the finished session came to replace it.
bool namesAFolder(const std::string& given, const std::string& resolved) {
    const std::filesystem::path name = std::filesystem::path(given).filename();
    std::error_code ec;
    return name.empty() || name == "." || name == ".." || std::filesystem::is_directory(resolved, ec);
}

// Nothing of the run's own goes on the disk being recovered: each place the options name is
// resolved as the kernel will (samedisk::resolvedPath) and judged before anything is made or
// scanned; the run then makes and writes exactly those resolved paths. The reason when one is
// refused, with what the user can do.
std::optional<std::string> judgePlaces(Options& options) {
    const std::pair<const char*, std::string*> given[] = {
        {"--save", &options.saveDir}, {"--session-out", &options.sessionOut}, {"--state-dir", &options.stateDir}};
    for (const auto& [option, path] : given) {
        if (path->empty())
            continue;
        const std::optional<std::string> resolved = samedisk::resolvedPath(*path);
        const samedisk::Place place =
            resolved ? samedisk::placeOf(*resolved, options.image) : samedisk::unresolvable(*path);
        const std::string refused = options.image + ", the disk being recovered: nothing is written there; " +
                                    samedisk::advice(place);
        switch (place.kind) {
        case samedisk::Place::OnSource:
            return std::string(option) + " " + *path + " lies on " + refused;
        case samedisk::Place::Unknown:
            return std::string(option) + " " + *path + ": the destination's disk could not be determined (" +
                   samedisk::describe(place) + "), so it may lie on " + refused;
        case samedisk::Place::Elsewhere:
            if (path == &options.sessionOut && namesAFolder(*path, *resolved))
                return "--session-out " + *path +
                       " names a folder: a session is saved as one file; name it, such as " +
                       (std::filesystem::path(*resolved) / "scan.zsf").string();
            *path = *resolved;
            break;
        }
    }
    return std::nullopt;
}

// A folder the run writes in, made with every missing level before the scan starts, as the
// saving code makes its folder (judged again where it exists, then made); the reason when it
// cannot be used.
std::optional<std::string> makeFolder(const std::string& what, std::string& folder,
                                      const std::string& source) {
    const SaveDestinationCheck::Prepared ready = SaveDestinationCheck::prepareFolder(folder, source, 0);
    if (const std::optional<AlertRequest>& refused = ready.refusal)
        return "cannot use " + what + " " + ready.folder + ": " + refused->message();
    folder = ready.folder;
    return std::nullopt;
}

// --save's folder, made before the scan (or before a reopened session's tree is printed): one that
// cannot be made or written fails at once, not after hours of scanning. It is judged again before
// the files go in.
std::optional<std::string> makeSaveFolder(Options& options) {
    if (options.saveDir.empty())
        return std::nullopt;
    return makeFolder("the --save folder", options.saveDir, options.image);
}

// The folder of the run's own files: the one given (made when missing, every level for its
// owner alone; to resume it must be there), or a new temporary one that goes when the driver
// ends, so that parallel runs never meet. A temporary one that would lie on the disk being
// recovered is not made: the run goes without a pair.
class StateFolder {
public:
    bool open(const std::string& given, bool resume, const std::string& source, std::string& error) {
        if (!given.empty()) {
            std::error_code ec;
            if (resume && !std::filesystem::is_directory(given, ec)) {
                error = "no state folder " + given + ": nothing to resume";
                return false;
            }
            // Every level made is its owner's alone (the driver has no other thread yet).
            const mode_t umask = ::umask(077);
            std::string folder = given;
            const std::optional<std::string> refused = makeFolder("the state folder", folder, source);
            ::umask(umask);
            if (refused) {
                error = *refused;
                return false;
            }
            path_ = folder;
            return true;
        }
        const char* tmp = std::getenv("TMPDIR");
        const std::string parent = tmp && tmp[0] == '/' ? tmp : "/tmp";
        const std::optional<std::string> resolved = samedisk::resolvedPath(parent);
        const samedisk::Place place =
            resolved ? samedisk::placeOf(*resolved, source) : samedisk::unresolvable(parent);
        if (place != samedisk::Place::Elsewhere) {
            withoutPairBecause_ = place == samedisk::Place::OnSource
                                      ? parent + " lies on " + source + ", the disk being recovered"
                                      : parent + " may lie on " + source + ", the disk being recovered (" +
                                            samedisk::describe(place) + ")";
            return true;
        }
        std::string pattern = *resolved + "/vemlo-scan-image.XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            error = std::string("cannot make a temporary state folder: ") + std::strerror(errno);
            return false;
        }
        path_ = pattern;
        temporary_ = true;
        return true;
    }
    ~StateFolder() {
        std::error_code ec;
        if (temporary_)
            std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    // Why there is no folder (empty when there is one).
    const std::string& withoutPairBecause() const { return withoutPairBecause_; }

private:
    std::filesystem::path path_;
    bool temporary_ = false;
    std::string withoutPairBecause_;
};

// The shell of the run: it records what the engine asks, shows progress when asked to, keeps
// the one-second timer, and answers the pause handshake as the window does: the pause flag is
// raised, the auto-recovery pair made in the state folder, the flag lowered.
class DriverShell : public RecordingAppController {
public:
    DriverShell(bool verbose, std::filesystem::path stateFolder, std::string withoutPairBecause)
        : verbose_(verbose), stateFolder_(std::move(stateFolder)),
          withoutPairBecause_(std::move(withoutPairBecause)) {}

    void updateProgress(const Value& update) override {
        RecordingAppController::updateProgress(update);
        if (verbose_)
            show("progress", update);
    }
    void runAlertPanel(const AlertRequest& alert) override {
        RecordingAppController::runAlertPanel(alert);
        if (verbose_)
            say("alert: " + alert.title + ": " + alert.message());
    }
    void setUpTimer() override {
        RecordingAppController::setUpTimer();
        timer.setUp();
    }
    void invalidateTimer() override {
        RecordingAppController::invalidateTimer();
        timer.invalidate();
    }
    void rawScanStarted(Volume* volume) override {
        RecordingAppController::rawScanStarted(volume);
        volume->setPauseThread(1);
        // Without the pair the scan goes on with no checkpoints, as after the window's alert.
        if (stateFolder_.empty()) {
            if (!withoutPairTold_)
                say("the scan runs without an auto-recovery pair and cannot be resumed: " +
                    withoutPairBecause_);
            withoutPairTold_ = true;
        } else {
            const bool made = savePair ? savePair(*volume) : autorecovery::createPair(stateFolder_);
            if (!made && verbose_)
                say("cannot create the auto-recovery files in " + stateFolder_.string());
        }
        volume->setPauseThread(0);
    }
    void rawScanCompleted() override {
        RecordingAppController::rawScanCompleted();
        autorecovery::removePair(stateFolder_);
    }

    // Writes the auto-recovery pair for a carving pass (the run's settings and the tree so far).
    std::function<bool(Volume&)> savePair;

    // The shell's timer: shows the periodic report once a second while it is set up.
    ShellTimer timer;

private:
    void show(const char* what, const Value& value) {
        std::string line = std::string(what) + " ";
        appendJsonValue(line, value);
        say(line);
    }

    bool verbose_;
    std::filesystem::path stateFolder_;
    std::string withoutPairBecause_;
    bool withoutPairTold_ = false;
};

// "Lost Files" or "Lost Folders" under Root, by node ID and name, where the pass left no
// pointer. The ID alone is not enough: FAT and exFAT nodes are numbered by cluster.
const NewDir* specialFolder(const NewDir* root, const NewDir* known, uint32_t nodeID,
                            std::u16string_view name) {
    if (known || !root)
        return known;
    for (const NewDirP* c = root->childList; c; c = c->next)
        if (c->dir && c->dir->nodeID == nodeID && c->dir->fileType == kFolderType &&
            NewDirOps::fileNameOfDir(c->dir) == name)
            return c->dir;
    return nullptr;
}

// The failed device reads the scan's final report names.
uint64_t unreadableReads(const RecordingAppController& shell) {
    const std::vector<Value> updates = shell.progressUpdates();
    for (auto u = updates.rbegin(); u != updates.rend(); ++u)
        if ((*u)[keys::kTreeComplete].toBool())
            return (*u)[keys::kUnreadableReads].toUInt64();
    return 0;
}

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", s);
    return text;
}

const char* entryName(ScanRequest::Entry entry) {
    switch (entry) {
    case ScanRequest::Entry::DeletedFiles:
        return "scanForDeletedFiles";
    case ScanRequest::Entry::Disk:
        return "scanForDeletedFilesDisk";
    case ScanRequest::Entry::Tree:
        return "startMakingTree";
    }
    return "";
}

// --save: every node of the Data View marked and saved through the window's saving thread.
// Appends the save's figures to the summary line; false after saying why nothing was saved.
bool saveAll(const Options& options, Volume& volume, const Target& target, NewDir* root, std::string& line) {
    ResultTreeViews views;
    views.showTree(root);
    if (views.dirRootTemp())
        views.mark(views.dirRootTemp(), 1);
    // Judged again, and made again if it went, before anything is written: the scan took its time.
    const SaveDestinationCheck::Prepared ready =
        SaveDestinationCheck::prepareFolder(options.saveDir, volume.cPath(), views.markedData());
    if (const std::optional<AlertRequest>& refused = ready.refusal) {
        say("cannot save to " + ready.folder + ": " + refused->title + ": " + refused->message());
        return false;
    }
    std::atomic<bool> abortSaving{false};
    MarkedFilesSaver::Request request;
    request.root = views.dirRootTemp();
    request.path = ready.folder;
    request.source = SaveSource::ofVolume(volume, target.content);
    request.rules = SaveDestinationCheck::rulesFor(ready.facts.fileSystem);
    request.markedData = views.markedData();
    request.abortSaving = &abortSaving;
    const auto started = std::chrono::steady_clock::now();
    const MarkedFilesSaver::Outcome out = MarkedFilesSaver::saveFilesAndFolders(request);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const MarkedFilesWriter::Tally& t = out.tally;
    line += ",\"saved_files\":" + std::to_string(t.filesSaved) + ",\"saved_bytes\":" + std::to_string(t.savedData) +
            ",\"incomplete_files\":" + std::to_string(t.incompleteFiles) +
            ",\"failed_files\":" + std::to_string(t.failedFiles) + ",\"save_seconds\":" + seconds(s) +
            ",\"save_mb_per_s\":" + seconds(s > 0 ? t.savedData / s / 1e6 : 0);
    // The views go with their helpers; the driver frees the tree itself.
    return true;
}

int run(Options options) {
    std::string error;
    const std::optional<uint64_t> size = imageSize(options.image, error);
    if (!size)
        return fail(kExitFailed, error);
    if (options.offset >= *size || *size - options.offset < options.sectorSize)
        return fail(kExitFailed, "the image ends before the offset's first sector");
    if (const std::optional<std::string> refused = judgePlaces(options))
        return fail(kExitFailed, *refused);
    if (options.findVolumes) {
        const int status = runFindVolumes(options, *size, error);
        return status == 0 ? 0 : fail(status, error);
    }
    if (!options.sessionIn.empty()) {
        if (const std::optional<std::string> refused = makeSaveFolder(options))
            return fail(kExitFailed, *refused);
        return runSessionIn(options, *size);
    }

    const std::optional<Target> target = options.foundVolume != 0 ? foundVolumeTarget(options, *size, error)
                                                                  : describeTarget(options, *size, error);
    if (!target)
        return fail(kExitFailed, error);
    ScanRequest::Signatures signatures;
    const bool carves = target->rawSearchMode >= 1 && target->rawSearchMode <= 4;
    if (carves) {
        auto loaded = loadSignatures(options, error);
        if (!loaded)
            return fail(kExitFailed, error);
        signatures = std::move(*loaded);
    }
    ScanRequest request = requestFor(options, *target, std::move(signatures));

    StateFolder state;
    if (!state.open(options.stateDir, options.resume, options.image, error))
        return fail(kExitFailed, error);
    // The session's folder is made now: a session that cannot be written fails before the scan.
    if (!options.sessionOut.empty()) {
        const std::filesystem::path session(options.sessionOut);
        std::string folder = session.parent_path().string();
        if (const std::optional<std::string> refused =
                makeFolder("the folder of the session", folder, options.image))
            return fail(kExitFailed, *refused);
        options.sessionOut = (std::filesystem::path(folder) / session.filename()).string();
    }
    if (const std::optional<std::string> refused = makeSaveFolder(options))
        return fail(kExitFailed, *refused);

    // This thread plays the window's main thread; the scan runs on a worker as the window
    // starts it.
    mainthread::markCurrentThreadAsMain();
    DriverShell shell(options.verbose, state.path(), state.withoutPairBecause());
    shell.savePair = [&](Volume& v) { return writeAutoRecoveryPair(v, state.path(), options, *target); };
    gAppController.store(&shell);
    devio::DevicePass pass(options.image);
    std::shared_ptr<Volume> volume(Volume::initWithDictionary(target->dictionary));
    if (!volume) {
        gAppController.store(nullptr);
        return fail(kExitFailed, "the volume dictionary was refused");
    }
    // The raw slider's whole range.
    volume->setRawSearchStart(0, 100);
    if (options.resume) {
        std::optional<Resumed> resumed = resumeFromState(options, state.path(), error);
        if (!resumed) {
            gAppController.store(nullptr);
            return fail(kExitFailed, error);
        }
        if (options.verbose)
            say("resuming with " + std::to_string(resumed->restoredFiles) + " files restored");
        volume = std::move(resumed->volume);
        request = std::move(resumed->request);
    }

    ScanEnvironment environment;
    environment.drivers = carvingDriverTable();
    environment.autoRecoveryFolder = state.path();
    const auto started = std::chrono::steady_clock::now();
    ScanController scan;
    if (!scan.start(volume, request, environment)) {
        gAppController.store(nullptr);
        return fail(kExitFailed, "cannot start the scan thread");
    }
    while (!scan.finished()) {
        mainthread::pumpUntil([&] { return scan.finished(); }, 100ms);
        shell.timer.tick(*volume);
    }
    scan.join();
    mainthread::pump(); // the final report, posted without waiting
    const double passSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    NewDir* root = volume->dirRoot;
    int status = 0;
    if (volume->aborting) {
        std::string reason = "the scan gave up on the volume";
        if (!shell.alerts().empty())
            reason += ": " + shell.alerts().back().title + ": " + shell.alerts().back().message();
        status = fail(kExitFailed, reason);
    } else {
        Addressing a;
        a.path = volume->cPath();
        a.sectorSize = options.sectorSize;
        a.sizeInSectors = *size / options.sectorSize;
        a.volumeStart = volume->HPlusVolStart;
        a.deviceSectors = volume->volumeContent == keys::kContentAPFS ||
                          volume->volumeContent == keys::kContentAPFSContainer;
        const TreeFigures f = writeTree(
            stdout, a, root, specialFolder(root, volume->dirLostFiles, kLostFilesNodeID, u"Lost Files"),
            specialFolder(root, volume->dirLostFolders, kLostFoldersNodeID, u"Lost Folders"), options.hash);
        std::string line = "{\"summary\":{\"image\":";
        appendJsonString(line, validUtf8(options.image));
        line += ",\"content\":";
        appendJsonString(line, validUtf8(target->content));
        line += ",\"raw_search_mode\":" + std::to_string(target->rawSearchMode);
        line += ",\"entry\":";
        appendJsonString(line, entryName(request.entry));
        if (request.entry == ScanRequest::Entry::Tree) {
            line += ",\"scan\":";
            appendJsonString(line, request.treeScanText);
        }
        if (request.method)
            line += ",\"method\":" + std::to_string(*request.method);
        if (request.signatures)
            line += ",\"signatures\":" + std::to_string(request.signatures->size());
        line += ",\"nodes\":" + std::to_string(f.nodes) + ",\"dirs\":" + std::to_string(f.dirs) +
                ",\"files\":" + std::to_string(f.files) + ",\"deleted\":" + std::to_string(f.deleted) +
                ",\"lost\":" + std::to_string(f.lost);
        if (options.hash)
            line += ",\"unhashed\":" + std::to_string(f.unhashed);
        // The failed device reads of the scan, as its final report gives them.
        line += ",\"unreadable\":" + std::to_string(unreadableReads(shell));
        if (!options.saveDir.empty() && !saveAll(options, *volume, *target, root, line))
            status = kExitFailed;
        line += ",\"alerts\":" + std::to_string(shell.alerts().size());
        line += ",\"pass_seconds\":" + seconds(passSeconds) + ",\"hash_seconds\":" + seconds(f.hashSeconds);
        line += ",\"peak_rss_kib\":" + std::to_string(peakMemoryKiB()) + "}}\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        if (!options.sessionOut.empty() && !saveSessionOut(options, *target, *volume, root, error))
            status = fail(kExitFailed, error);
        if (std::fflush(stdout) != 0)
            status = fail(kExitFailed, std::string("cannot write the output: ") + std::strerror(errno));
    }

    // The Volume does not own the tree.
    TreeBuildingOps::freeNDir(root);
    volume->setDirRoot(nullptr);
    gAppController.store(nullptr);
    return status;
}

} // namespace

namespace scanimage {
bool saveTree(const Options& options, Volume& volume, const Target& target, NewDir* root, std::string& line) {
    return saveAll(options, volume, target, root, line);
}
} // namespace scanimage

int main(int argc, char** argv) {
    std::string error;
    const std::optional<Options> options = parseArguments(argc, argv, error);
    if (!options)
        return fail(kExitBadArguments, error + " (" + kUsage + ")");
    // The engine's log is part of --verbose; otherwise standard error carries one line at most.
    if (!options->verbose)
        logging::setSink([](const std::string&) {});
    if (options->listDrives)
        return listDrives(stdout);
    return run(*options);
}
