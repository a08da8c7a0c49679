// vemlo-scan-image: an image file in, the recovered tree out, one JSON object per line.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/AppController.h"
#include "common/Keys.h"
#include "common/RecordingAppController.h"
#include "tree/NewDir.h"
#include "core/Volume.h"
#include "device/DeviceIO.h"
#include "common/Utf16Text.h"
#include "platform/MainThread.h"
#include "scan_image.h"

namespace {

using namespace scanimage;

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

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", s);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    std::string error;
    const std::optional<Options> options = parseArguments(argc, argv, error);
    if (!options)
        return fail(kExitBadArguments, error + " (" + kUsage + ")");

    const std::optional<uint64_t> size = imageSize(options->image, error);
    if (!size)
        return fail(kExitFailed, error);
    if (options->offset >= *size || *size - options->offset < options->sectorSize)
        return fail(kExitFailed, "the image ends before the offset's first sector");

    // The scan runs on this thread: the engine's main-thread calls run at once, and the
    // recording controller answers every alert without waiting for anyone.
    mainthread::markCurrentThreadAsMain();
    // Alerts are counted in the summary; a failure's reason is the last one, on its one line.
    RecordingAppController controller;
    gAppController.store(&controller);
    devio::DevicePass pass(options->image);

    const std::optional<Target> target = describeTarget(*options, *size, error);
    if (!target)
        return fail(kExitFailed, error);
    std::unique_ptr<Volume> volume = Volume::initWithDictionary(target->dictionary);
    if (!volume)
        return fail(kExitFailed, "the volume dictionary was refused");

    const auto started = std::chrono::steady_clock::now();
    if (target->treeScan)
        volume->startMakingTree(target->request);
    else
        volume->scanForDeletedFiles(target->request);
    const double passSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    NewDir* root = volume->dirRoot;
    int status = 0;
    if (volume->aborting) {
        std::string reason = "the scan gave up on the volume";
        if (!controller.alerts().empty())
            reason += ": " + controller.alerts().back().title + ": " + controller.alerts().back().message();
        status = fail(kExitFailed, reason);
    } else {
        Addressing a;
        a.path = volume->cPath();
        a.sectorSize = options->sectorSize;
        a.sizeInSectors = *size / options->sectorSize;
        a.volumeStart = volume->HPlusVolStart;
        a.deviceSectors = volume->volumeContent == keys::kContentAPFS ||
                          volume->volumeContent == keys::kContentAPFSContainer;
        const TreeFigures f = writeTree(
            stdout, a, root, specialFolder(root, volume->dirLostFiles, kLostFilesNodeID, u"Lost Files"),
            specialFolder(root, volume->dirLostFolders, kLostFoldersNodeID, u"Lost Folders"), options->hash);
        std::string line = "{\"summary\":{\"image\":";
        appendJsonString(line, validUtf8(options->image));
        line += ",\"content\":";
        appendJsonString(line, validUtf8(target->content));
        line += ",\"entry\":";
        appendJsonString(line, target->treeScan ? "startMakingTree" : "scanForDeletedFiles");
        if (target->treeScan) {
            line += ",\"scan\":";
            appendJsonString(line, target->request.at(0).toString());
        }
        line += ",\"nodes\":" + std::to_string(f.nodes) + ",\"dirs\":" + std::to_string(f.dirs) +
                ",\"files\":" + std::to_string(f.files) + ",\"deleted\":" + std::to_string(f.deleted) +
                ",\"lost\":" + std::to_string(f.lost);
        if (options->hash)
            line += ",\"unreadable\":" + std::to_string(f.unreadable);
        line += ",\"alerts\":" + std::to_string(controller.alerts().size());
        line += ",\"pass_seconds\":" + seconds(passSeconds) + ",\"hash_seconds\":" + seconds(f.hashSeconds);
        line += ",\"peak_rss_kib\":" + std::to_string(peakMemoryKiB()) + "}}\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        if (std::fflush(stdout) != 0)
            status = fail(kExitFailed, std::string("cannot write the output: ") + std::strerror(errno));
    }

    // The Volume does not own the tree.
    TreeBuildingOps::freeNDir(root);
    volume->setDirRoot(nullptr);
    gAppController.store(nullptr);
    return status;
}
