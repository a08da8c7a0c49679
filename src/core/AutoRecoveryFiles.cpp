#include "core/AutoRecoveryFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/ByteOrder.h"
#include "platform/Bundle.h"
#include "platform/OwnFile.h"
#include "platform/UserFolders.h"

namespace autorecovery {
std::filesystem::path stateFolder() {
    return userfolders::stateFolder();
}

std::filesystem::path folder() {
    const std::filesystem::path exe = bundle::executableFolder();
    if (!exe.empty() && ::faccessat(AT_FDCWD, exe.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
        return exe;
    return stateFolder();
}

std::filesystem::path recordFile(const std::filesystem::path& folder) {
    return folder / kAutoRecoveryFileName;
}

std::filesystem::path positionFile(const std::filesystem::path& folder) {
    return folder / kAutoRecoveryPositionFileName;
}

bool createPair(const std::filesystem::path& folder) {
    if (folder.empty())
        return false;
    const bool record = ownfile::createEmpty(recordFile(folder));
    const bool position = ownfile::createEmpty(positionFile(folder));
    return record && position;
}

void removePair(const std::filesystem::path& folder) {
    if (folder.empty())
        return;
    ::unlink(recordFile(folder).c_str());
    ::unlink(positionFile(folder).c_str());
}

std::optional<uint64_t> readPosition(const std::filesystem::path& folder) {
    if (folder.empty())
        return std::nullopt;
    const int fd = ::open(positionFile(folder).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<uint64_t> position;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        uint8_t bytes[8] = {};
        ssize_t n;
        do {
            n = ::pread(fd, bytes, sizeof bytes, 0);
        } while (n < 0 && errno == EINTR);
        position = n == static_cast<ssize_t>(sizeof bytes) ? loadBE64(bytes) : 0;
    }
    ::close(fd);
    return position;
}

}  // namespace autorecovery
