/*
 * Gives mp3DurationSeconds whole files and junk: two corpus samples must come out within 0.2
 * seconds of their known length, and bytes without a usable frame must give no value.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "results/Mp3Duration.h"
#include "support/Corpus.h"

namespace {

// A file that cannot be opened yields an empty vector.
std::vector<uint8_t> slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(Mp3Duration, CorpusSamplesLastAsLongAsTheirManifestSays) {
    const struct {
        const char* file;
        double seconds;
    } samples[] = {{"mp3/m01_20s_cbr128_noid3.mp3", 20.0}, {"mp3/m05_8s_mono32.mp3", 8.0}};
    for (const auto& s : samples) {
        const auto path = corpus::carveSample(s.file);
        if (path.empty())
            GTEST_SKIP() << "corpus sample " << s.file << " not found under " << corpus::root();
        const auto d = mp3DurationSeconds(slurp(path));
        ASSERT_TRUE(d) << s.file;
        EXPECT_NEAR(*d, s.seconds, 0.2) << s.file;
    }
}

TEST(Mp3Duration, NoFrameNoDuration) {
    EXPECT_FALSE(mp3DurationSeconds({}));
    // 0x41 repeated holds no 0xFF, the byte every MPEG audio frame header starts with.
    const std::vector<uint8_t> junk(5000, 0x41);
    EXPECT_FALSE(mp3DurationSeconds(junk));
    // A header alone whose bit rate index is invalid.
    const std::vector<uint8_t> bad{0xFF, 0xFB, 0xF0, 0x00};
    EXPECT_FALSE(mp3DurationSeconds(bad));
}

} // namespace
