// Saving speed: 1 GiB of contiguous files saved from an image on warm cache through the
// saving writer, next to `cp` of the same bytes (already extracted as plain files), with and
// without flushing them to disk, since the writer flushes every file before it reports.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "device/DMedia.h"
#include "device/DeviceIO.h"
#include "results/MarkedFilesWriter.h"
#include "results/ResultTreeViews.h"
#include "tree/CheckController.h"
#include "tree/NewDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A whole number of sectors and of the 1 MiB blocks that Setup writes, so the files lie in the
// image without gaps.
constexpr uint64_t kFileBytes = uint64_t{64} << 20;
constexpr int kFiles = 16; // 1 GiB
constexpr uint32_t kSector = 512;

// The image (files back to back, random-looking bytes), the same files extracted, and a
// place for the copies; made once, removed at exit.
struct Setup {
    fs::path top;
    fs::path image;
    fs::path plain;
    // A TMPDIR that is unset or not absolute falls back to /tmp. The process id in the folder name
    // keeps simultaneous runs apart.
    Setup() {
        const char* tmp = std::getenv("TMPDIR");
        top = fs::path(tmp && tmp[0] == '/' ? tmp : "/tmp") / ("vemlo-save-bench-" + std::to_string(::getpid()));
        fs::create_directories(top / "plain");
        image = top / "image.img";
        plain = top / "plain";
        std::vector<uint64_t> block(1 << 17);
        // The xorshift state must not be zero, or every following word would be zero as well. It
        // carries on across blocks and files, so the files differ from one another.
        uint64_t x = 0x9E3779B97F4A7C15ull;
        std::ofstream img(image, std::ios::binary);
        for (int f = 0; f < kFiles; ++f) {
            std::ofstream one(plain / ("file" + std::to_string(f) + ".bin"), std::ios::binary);
            for (uint64_t done = 0; done < kFileBytes; done += block.size() * 8) {
                for (uint64_t& w : block) {
                    x ^= x << 13;
                    x ^= x >> 7;
                    x ^= x << 17;
                    w = x;
                }
                // Both streams get the same 1 MiB block, so file f is also found in the image at f
                // * 64 MiB. The extents in BM_SaveMarkedFiles depend on this layout.
                img.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
                one.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
            }
        }
    }
    ~Setup() {
        // With an error code, remove_all reports a failed removal there instead of throwing a
        // filesystem error out of the destructor.
        std::error_code ec;
        fs::remove_all(top, ec);
    }
};

// The folder is built on the first call, which each benchmark makes before its timed loop, and
// removed when the static object is destroyed at exit.
Setup& setup() {
    static Setup s;
    return s;
}

// Waits for the program and returns its exit code, or -1 if it could not be started or was ended
// by a signal. The argv pointers point into the strings of args, which therefore has to stay
// unchanged until the spawn. args must hold at least the program's name.
int runProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void warm(const fs::path& p) {
    std::vector<char> buf(1 << 20);
    std::ifstream in(p, std::ios::binary);
    // The last, shorter read sets the fail bit but still has a count above zero; the read after it
    // yields zero bytes and ends the loop.
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    }
}

void BM_SaveMarkedFiles(benchmark::State& state) {
    Setup& s = setup();
    warm(s.image);
    Value d = Value::dictionary();
    d.set("Path", s.image.string());
    d.set("Size", static_cast<unsigned long long>(fs::file_size(s.image)));
    d.set("Preferred Block Size", static_cast<int>(kSector));
    auto media = DMedia::initWithDictionary(d);
    devio::DevicePass pass(s.image.string());

    NewDir* root = newRootNDir(nullptr);
    // Builds by hand the tree that a scan would deliver: one root with 16 files, whose totals are
    // raised along with each file.
    for (int f = 0; f < kFiles; ++f) {
        NewDir* n = newNDir();
        n->fileType = kFileType;
        n->fileSize = kFileBytes;
        n->sectorsPerBlock = 1;
        n->fileCount = 1;
        n->pndirPointer = root;
        // The names run from filea.bin to filep.bin; a single letter is enough only while kFiles
        // is at most 26.
        NewDirOps::setFileName(u"file" + std::u16string(1, char16_t(u'a' + f)) + u".bin", n);
        // With one sector per block, blocks are counted in sectors: each file takes 131,072, so
        // file 3 starts at 393,216.
        NewDirOps::addDataExtStartBlock(f * (kFileBytes / kSector), static_cast<uint32_t>(kFileBytes / kSector), n);
        TreeBuildingOps::addChild(n, root);
        ++root->childrenCount;
        ++root->fileCount;
        root->fileSize += kFileBytes;
    }
    // Comes after the last addChild, when all the files hang under the root.
    TreeBuildingOps::fillChildrenDirectArrays(root);
    ResultTreeViews views;
    views.showTree(root);
    views.mark(views.dirRootTemp(), 1);
    // The source gets a raw pointer, so media must stay alive for as long as the writers use it.
    const SaveSource source{media.get(), kSector, 0, false};
    int round = 0;
    for (auto _ : state) {
        // Each round saves into a new folder, so no file is overwritten. Its removal below is left
        // out of the time and keeps the rounds from piling up a gigabyte each.
        const fs::path out = s.top / ("saved" + std::to_string(round++));
        fs::create_directory(out);
        MarkedFilesWriter writer(source, {}, nullptr);
        const MarkedFilesWriter::Tally t = writer.saveDir(views.dirRootTemp(), out.string());
        if (t.filesSaved != kFiles)
            state.SkipWithError("not every file was saved");
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(kFileBytes));
    views.freeTree(root);
}
BENCHMARK(BM_SaveMarkedFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The target must not exist yet: cp -r then makes it a copy of the plain folder. In an existing
// folder it would create a subfolder, and file0.bin would not be where the sync looks for it.
void cpSameBytes(benchmark::State& state, bool flush) {
    Setup& s = setup();
    for (const auto& e : fs::directory_iterator(s.plain))
        warm(e.path());
    int round = 0;
    for (auto _ : state) {
        const fs::path out = s.top / ("copied" + std::to_string(round++));
        if (runProgram({"cp", "-r", s.plain.string(), out.string()}) != 0)
            state.SkipWithError("cp failed");
        // The sync runs inside the timed part; -f flushes the whole file system that holds
        // file0.bin, and so all 16 copies.
        if (flush && runProgram({"sync", "-f", (out / "file0.bin").string()}) != 0)
            state.SkipWithError("sync failed");
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(kFileBytes));
}

void BM_CpSameBytes(benchmark::State& state) {
    cpSameBytes(state, false);
}
// Real time is needed here because the copying happens in a child process, whose processor time is
// not counted for this one.
BENCHMARK(BM_CpSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CpSameBytesThenSync(benchmark::State& state) {
    cpSameBytes(state, true);
}
BENCHMARK(BM_CpSameBytesThenSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
