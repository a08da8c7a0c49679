// Preview of a 10 MB JPEG on warm cache: the bytes read through the extent walk from an image
// file (a device), decoded as the loader thread does, and turned into what the window shows.
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "app/PreviewController.h"
#include "common/Keys.h"
#include "core/Volume.h"
#include "results/ExtentReader.h"
#include "tree/NewDir.h"

namespace {

// Noise compresses badly: a picture of noise reaches 10 MB at a modest size.
std::vector<uint8_t> tenMegabyteJpeg() {
    // The fixed seed makes every run draw the same pixels, so the JPEG's size and dimensions stay
    // comparable between runs.
    std::mt19937 rng(7);
    // The sides start at 2400 x 1800 and grow by 200 in width until the encoded bytes reach
    // 10,000,000. The loop has no upper bound and ends only through the return.
    for (int side = 2400;; side += 200) {
        QImage img(side, side * 3 / 4, QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y) {
            auto* line = reinterpret_cast<uint32_t*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                line[x] = rng();
        }
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "JPG", 92);
        if (out.size() >= 10'000'000)
            return std::vector<uint8_t>(out.begin(), out.end());
    }
}

void BM_PreviewTenMegabyteJpeg(benchmark::State& state) {
    const std::vector<uint8_t> jpeg = tenMegabyteJpeg();
    const auto path = std::filesystem::temp_directory_path() / "vemlo_preview_bench.img";
    {
        // The inner scope drops the padded copy, and fclose flushes the stream, before file_size
        // and the volume look at the file.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::vector<uint8_t> padded = jpeg;
        // Rounds up to whole 512-byte sectors and adds one sector of zeros: 10,000,001 bytes
        // become 10,000,384, then 10,000,896. The division by 512 below therefore leaves no
        // remainder.
        padded.resize((padded.size() + 511) / 512 * 512 + 512);
        std::fwrite(padded.data(), 1, padded.size(), f);
        std::fclose(f);
    }
    Value d = Value::dictionary();
    d.set(keys::kPath, path.string());
    d.set(keys::kPreferredBlockSize, 512);
    d.set(keys::kVolumeName, "Bench");
    d.set(keys::kVolumeStart, 0ULL);
    d.set(keys::kVolumeSizeInSectors,
          static_cast<unsigned long long>(std::filesystem::file_size(path) / 512));
    d.set(keys::kVolumeScanType, 0);
    d.set(keys::kContent, keys::kContentFAT32);
    std::shared_ptr<Volume> volume(Volume::initWithDictionary(d).release());
    NewDir* node = newNDir();
    node->fileType = kFileType;
    node->fileSize = jpeg.size();
    node->sectorsPerBlock = 8; // 4 KiB clusters
    // The JPEG begins at the image's first byte, so one extent from block 0 covers it. The count
    // is rounded up to whole 4 KiB clusters: 10,000,001 bytes need 2,442.
    TreeBuildingOps::addDataExtStartBlock(0, static_cast<uint32_t>((jpeg.size() + 4095) / 4096), node);
    // The callback holds the volume by reference, so the volume has to outlive the reader.
    const ExtentReader reader(ExtentAddressing::of(*volume), [&](uint64_t s, uint32_t c, uint8_t* b) {
        return volume->readPreviewSector(s, static_cast<int32_t>(c), b);
    });
    // Declared outside the loop because the width and height counters read it after the last pass.
    QSize dimensions;
    for (auto _ : state) {
        std::vector<uint8_t> data;
        // The callback that always returns false means no pass is cancelled; the vector is new
        // each time, so its allocation is timed too.
        reader.readInto(
            *node, PreviewController::kLoadLimit, [] { return false; }, data);
        QImage image = PreviewController::decodePicture(data.data(), data.size(), dimensions);
        QPixmap shown = QPixmap::fromImage(image).scaled(QSize(640, 480), Qt::KeepAspectRatio);
        benchmark::DoNotOptimize(shown);
    }
    state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
    state.counters["width"] = dimensions.width();
    state.counters["height"] = dimensions.height();
    TreeViewingOps::freeNDir(&node);
    std::filesystem::remove(path);
}
BENCHMARK(BM_PreviewTenMegabyteJpeg)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    // Has to be set before the application object is constructed, since Qt picks its platform
    // plugin there; offscreen lets the benchmark run without a display. The application must in
    // turn exist before any QPixmap is made.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
