// --find-volumes: the lost-volume scan of the partition screens, run on the image as a disk.

#include <chrono>
#include <cstdio>
#include <memory>

#include "common/AppController.h"
#include "common/Keys.h"
#include "common/RecordingAppController.h"
#include "common/Utf16Text.h"
#include "device/ContentProbe.h"
#include "device/DMedia.h"
#include "device/DeviceIO.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "scan_image.h"

namespace scanimage {
namespace {

using namespace std::chrono_literals;

// The shell's side of the scan: its progress reports (shown with --verbose) and the
// one-second timer that hands the chunk figures over.
class VolumeScanShell : public RecordingAppController {
public:
    explicit VolumeScanShell(bool verbose) : verbose_(verbose) {}

    void updateVolumeScanProgress(const Value& progress) override {
        // The base class gets the report first, so it is recorded even when nothing is shown. The
        // text goes to stderr to keep it out of the JSON lines on stdout.
        RecordingAppController::updateVolumeScanProgress(progress);
        if (!verbose_)
            return;
        std::string line = "vemlo-scan-image: volume scan ";
        appendJsonValue(line, progress);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    void setUpTimerForDMedia() override {
        RecordingAppController::setUpTimerForDMedia();
        // The timer calls nothing by itself; it takes effect through tick, which the waiting loop
        // in scanForVolumes calls.
        timer.setUp();
    }
    void invalidateTimer() override {
        RecordingAppController::invalidateTimer();
        timer.invalidate();
    }
    ShellTimer timer;

private:
    bool verbose_;
};

std::string gradeText(const Value& grades) {
    const Value::Array& list = grades.arrayRef();
    // The text is the second element of the grades; a shorter list gives an empty string.
    return list.size() >= 2 ? list[1].toString() : "";
}

} // namespace

void ShellTimer::tick(DMedia& worker) {
    const auto now = std::chrono::steady_clock::now();
    // The loop calls this far more often than once a second, and most calls end here. The next
    // second counts from the call that fired, so missed ones are not made up: after firing at 1.05
    // s, the next is due at 2.05 s.
    if (!valid_ || now - last_ < 1s)
        return;
    last_ = now;
    worker.myTimerFireMethod();
}

namespace {

// The lists are shared with the worker thread, which fills them; the two figures are set after it
// has been joined.
struct VolumeScan {
    std::shared_ptr<DMedia::VolumeScanLists> lists;
    uint64_t deviceReads = 0;
    double seconds = 0;
};

// The lost-volume scan as the window runs it: the disk as the drive list gives it, the same
// DMedia the window makes of it, the scan on a worker while this thread plays the main one.
std::optional<VolumeScan> scanForVolumes(const Options& o, uint64_t imageSize, std::string& error) {
    const std::string scheme = ContentProbe::readDisk(o.image, o.sectorSize).scheme;
    std::shared_ptr<DMedia> disk(DMedia::initWithDictionary(diskDictionary(o, imageSize, scheme)));
    if (!disk) {
        error = "the disk dictionary was refused";
        return std::nullopt;
    }
    // This thread must count as the main one, and the shell must be registered, before the worker
    // starts, since the scan may call on both from its first step.
    mainthread::markCurrentThreadAsMain();
    VolumeScanShell shell(o.verbose);
    // The shell is a local object, so each path out of this function below has to clear this
    // pointer first.
    gAppController.store(&shell);
    devio::DevicePass pass(o.image);
    VolumeScan scan;
    scan.lists = std::make_shared<DMedia::VolumeScanLists>();
    const auto started = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    // The worker shares ownership of the disk and the lists but holds done by reference, so this
    // function may not return before the join. The release store pairs with the acquire load in
    // finished, making the filled lists visible once done reads true.
    std::thread worker = threads::start("lost volumes", [disk, lists = scan.lists, &done] {
        disk->initializeForVolumeThoroughScan(*lists);
        done.store(true, std::memory_order_release);
    });
    // Without a running thread done would never become true, and the loop below would wait
    // forever.
    if (!worker.joinable()) {
        gAppController.store(nullptr);
        error = "cannot start the volume scan thread";
        return std::nullopt;
    }
    auto finished = [&] { return done.load(std::memory_order_acquire); };
    while (!finished()) {
        // The limit of 100 ms brings the loop back to the timer even when the scan is not
        // finished.
        mainthread::pumpUntil(finished, 100ms);
        shell.timer.tick(*disk);
    }
    worker.join();
    // Runs what the worker queued for the main thread just before it ended, while the shell is
    // still registered to receive it.
    mainthread::pump();
    scan.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    scan.deviceReads = disk->volumeScanDeviceReads;
    gAppController.store(nullptr);
    return scan;
}

} // namespace

// Prints one JSON line for each volume found, then a summary. Everything is gathered in one string
// and written at the end, so a scan that fails prints nothing on stdout.
int runFindVolumes(const Options& o, uint64_t imageSize, std::string& error) {
    const std::optional<VolumeScan> scan = scanForVolumes(o, imageSize, error);
    if (!scan)
        return kExitFailed;
    const DMedia::VolumeScanLists* lists = scan->lists.get();
    // Held in 64 bits so that the products below are too: start sector 2048 with 512-byte sectors
    // gives offset 1048576.
    const uint64_t b = o.sectorSize;
    std::string out;
    for (size_t i = 0; i < lists->result.size(); ++i) {
        const Value& v = lists->result[i];
        // Row i of the display list belongs to result i. If there are fewer rows than results, the
        // grades are an empty Value instead of a read past the end.
        const Value grades = i < lists->rows.size() ? lists->rows[i][keys::kValidityColumn] : Value();
        out += "{\"name\":";
        appendJsonString(out, validUtf8(v[keys::kVolumeName].toString()));
        out += ",\"offset\":" + std::to_string(v[keys::kVolumeStart].toUInt64() * b);
        out += ",\"size\":" + std::to_string(v[keys::kVolumeSizeInSectors].toUInt64() * b);
        out += ",\"grade\":" + std::to_string(v[keys::kVolumeValidity].toInt64());
        out += ",\"validity\":";
        appendJsonString(out, gradeText(grades));
        out += ",\"grades\":";
        appendJsonValue(out, grades);
        out += ",\"alternate_header_sector\":" + std::to_string(v[keys::kWhetherAlternateSector].toUInt64());
        out += "}\n";
    }
    char time[32];
    std::snprintf(time, sizeof time, "%.6f", scan->seconds);
    out += "{\"summary\":{\"image\":";
    appendJsonString(out, validUtf8(o.image));
    out += ",\"sector_size\":" + std::to_string(b) + ",\"sectors\":" + std::to_string(imageSize / b) +
           ",\"volumes\":" + std::to_string(lists->result.size()) +
           ",\"device_reads\":" + std::to_string(scan->deviceReads) + ",\"seconds\":" + time +
           ",\"peak_rss_kib\":" + std::to_string(peakMemoryKiB()) + "}}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    // The buffered output may fail only here, for instance on a full disk, so success is returned
    // only after the flush.
    if (std::fflush(stdout) != 0) {
        error = "cannot write the output";
        return kExitFailed;
    }
    return 0;
}

// Runs the whole scan again rather than relying on an earlier listing, then builds the target from
// the chosen result.
std::optional<Target> foundVolumeTarget(const Options& o, uint64_t imageSize, std::string& error) {
    const std::optional<VolumeScan> scan = scanForVolumes(o, imageSize, error);
    if (!scan)
        return std::nullopt;
    const Value::Array& found = scan->lists->result;
    // The number counts from 1 in the order runFindVolumes prints the volumes, so the caller must
    // pass at least 1. With three volumes found, 3 takes the element at index 2 and 4 is refused.
    if (o.foundVolume > found.size()) {
        error = "--found-volume " + std::to_string(o.foundVolume) + ": the lost-volume scan lists " +
                std::to_string(found.size()) + " volume" + (found.size() == 1 ? "" : "s");
        return std::nullopt;
    }
    // The row as the found-volume list completes it before a Volume is built from it: the
    // disk's sector size and the volume's size in bytes.
    Target t;
    t.dictionary = found[o.foundVolume - 1];
    t.dictionary.set(keys::kPreferredBlockSize, static_cast<int>(o.sectorSize));
    // Replaces any size in the row with one derived from its sector count: 204800 sectors of 512
    // bytes give 104857600.
    t.dictionary.set(keys::kSize, t.dictionary[keys::kVolumeSizeInSectors].toUInt64() * o.sectorSize);
    t.content = t.dictionary[keys::kContent].toString();
    // The tree scan the window offers a found volume, in the mode chosen.
    t.rawSearchMode = 5;
    return t;
}

} // namespace scanimage
