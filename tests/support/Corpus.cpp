#include "support/Corpus.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <mutex>
#include <vector>

#include "platform/Sha256.h"

namespace corpus {
namespace fs = std::filesystem;

// Beside the project; a worktree kept one folder further down finds it one level up.
fs::path root() {
    const fs::path project(VEMLO_SOURCE_DIR);
    const fs::path beside = project.parent_path() / "shared" / "corpus";
    const fs::path above = project.parent_path().parent_path() / "shared" / "corpus";
    return fs::is_directory(beside) || !fs::is_directory(above) ? beside : above;
}

bool available() {
    return fs::is_directory(root());
}

nlohmann::json fsManifest(const std::string& name) {
    std::ifstream in(root() / "fs" / (name + ".manifest.json"));
    if (!in)
        return nlohmann::json();
    return nlohmann::json::parse(in, nullptr, false);
}

namespace {

// Decompresses sparsely (zero 4 KiB blocks become holes) into a temporary file, checks the
// digest, then renames it into place so parallel test processes never see half a file.
bool decompress(const fs::path& gz, const fs::path& out, const std::string& sha) {
    gzFile in = gzopen(gz.c_str(), "rb");
    if (!in)
        return false;
    fs::path tmp = out;
    tmp += ".tmp" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        gzclose(in);
        return false;
    }
    std::vector<uint8_t> block(1 << 20);
    Sha256 digest;
    off_t pos = 0;
    bool ok = true;
    for (;;) {
        int n = gzread(in, block.data(), static_cast<unsigned>(block.size()));
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        digest.update(block.data(), static_cast<size_t>(n));
        for (int off = 0; off < n; off += 4096) {
            int len = std::min(4096, n - off);
            bool zero = true;
            for (int i = 0; i < len && zero; ++i)
                zero = block[static_cast<size_t>(off + i)] == 0;
            if (!zero && ::pwrite(fd, block.data() + off, static_cast<size_t>(len), pos + off) != len)
                ok = false;
        }
        pos += n;
    }
    gzclose(in);
    if (ok && ::ftruncate(fd, pos) != 0)
        ok = false;
    ::close(fd);
    if (ok && !sha.empty() && digest.finishHex() != sha)
        ok = false;
    if (!ok) {
        fs::remove(tmp);
        return false;
    }
    fs::rename(tmp, out);
    return true;
}

} // namespace

fs::path fsImage(const std::string& name) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    fs::path gz = root() / "fs" / (name + ".img.gz");
    if (!fs::exists(gz))
        return {};
    nlohmann::json m = fsManifest(name);
    std::string sha = m.is_object() ? m.value("image_sha256", "") : "";
    fs::path dir = fs::path(VEMLO_BINARY_DIR) / "corpus" / "fs";
    fs::create_directories(dir);
    fs::path out = dir / (name + ".img");
    fs::path stamp = dir / (name + ".img.ok");
    // Test processes run in parallel: one decompresses while the others wait, so no image a
    // test already holds open (or has attached to a loop device) is ever replaced.
    const int lockFd = ::open((dir / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd < 0)
        return {};
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lockFd};
    if (::flock(lockFd, LOCK_EX) != 0)
        return {};
    std::error_code ec;
    if (fs::exists(out) && fs::exists(stamp) && fs::last_write_time(stamp, ec) >= fs::last_write_time(gz, ec))
        return out;
    if (!decompress(gz, out, sha))
        return {};
    std::ofstream(stamp) << sha << "\n";
    return out;
}

fs::path carveSample(const std::string& relative) {
    fs::path p = root() / "carve" / "samples" / relative;
    return fs::exists(p) ? p : fs::path();
}

nlohmann::json carveManifest() {
    std::ifstream in(root() / "carve" / "samples.manifest.json");
    if (!in)
        return nlohmann::json();
    return nlohmann::json::parse(in, nullptr, false);
}

} // namespace corpus
