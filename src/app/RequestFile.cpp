#include "app/RequestFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Utf16Text.h"

namespace requestfile {
namespace {

constexpr size_t kMaxBytes = 64 * 1024;

} // namespace

std::optional<std::string> decodeUtf16(const std::vector<uint8_t>& bytes) {
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    bool bigEndian = true;
    size_t i = 0;
    if (bytes.size() >= 2) {
        if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
            bigEndian = false;
            i = 2;
        } else if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
            i = 2;
        }
    }
    auto unit = [&](size_t at) -> uint32_t {
        return bigEndian ? (uint32_t{bytes[at]} << 8) | bytes[at + 1]
                         : (uint32_t{bytes[at + 1]} << 8) | bytes[at];
    };
    std::u16string units;
    for (; i < bytes.size(); i += 2) {
        const uint32_t u = unit(i);
        if (u >= 0xDC00 && u <= 0xDFFF)
            return std::nullopt;
        units.push_back(static_cast<char16_t>(u));
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 3 >= bytes.size())
                return std::nullopt;
            const uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            units.push_back(static_cast<char16_t>(low));
            i += 2;
        }
    }
    std::string out = utf16ToUtf8(units);
    while (!out.empty() && (out.back() == '\0' || out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

std::optional<std::string> readText(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::vector<uint8_t> bytes;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == 0) &&
              (st.st_mode & S_IWOTH) == 0 && static_cast<uint64_t>(st.st_size) <= kMaxBytes;
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return decodeUtf16(bytes);
}

bool exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

void remove(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

} // namespace requestfile
