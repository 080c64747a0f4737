#include "platform/atomic_write.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"

namespace platform {

namespace {

bool failed(int* error, int errorNumber) {
    if (error) *error = errorNumber;
    return false;
}

// `cut`: the file may be longer than the text (a reserve), and is cut to it. Never to 0 first:
// ext4 writes out at its close a file that was cut to 0.
bool writeAndClose(int fd, std::string_view text, bool durable, int* error, bool cut = false) {
    std::size_t done = 0;
    int problem = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            problem = n < 0 ? errno : ENOSPC;  // a device that takes nothing says nothing itself
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (problem == 0 && cut && ::ftruncate(fd, static_cast<off_t>(done)) != 0) problem = errno;
    if (problem == 0 && durable && ::fsync(fd) != 0) problem = errno;
    if (::close(fd) != 0 && problem == 0) problem = errno;
    return problem == 0 || failed(error, problem);
}

// path's name + tail beside it, the name cut short where the whole would pass the limit.
std::string workingName(const std::string& path, const std::string& tail) {
    const std::size_t slash = path.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string folder = path.substr(0, start);
    return folder + fitFileName(folder, path.substr(start), tail);
}

bool sameInode(int fd, const std::string& path) {
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// A new file of our own, locked until it is renamed or removed: O_EXCL fails on anything
// already at the name, a link included.
// otherNames: while the working name is taken, "<path>.<process id>-<n>.tmp" instead.
int createExclusive(const std::string& path, std::string& temporary, bool reclaim,
                    bool otherNames = true) {
    static std::atomic<unsigned> made{0};
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    temporary = replaceWorkingName(path);
    int fd = ::open(temporary.c_str(), kFlags, 0666);
    // A plain file there that no writer holds is what a writer killed before its rename left:
    // its name goes (a hard link's other names stay). A held file, a link or anything else stays.
    if (fd < 0 && errno == EEXIST && reclaim) {
        removeUnlockedFile(temporary);
        fd = ::open(temporary.c_str(), kFlags, 0666);
    }
    for (int attempt = 0; otherNames && attempt < 100 && fd < 0 && errno == EEXIST; ++attempt) {
        std::string tail = ".";
        tail += std::to_string(::getpid());
        tail += '-';
        tail += std::to_string(++made);
        tail += ".tmp";
        temporary = workingName(path, tail);
        fd = ::open(temporary.c_str(), kFlags, 0666);
    }
    if (fd >= 0) ::flock(fd, LOCK_EX);
    return fd;
}

// A device or pipe holds no file to replace: it is written where it lies (after links).
bool isDeviceOrPipe(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool writeFileInPlace(const std::string& path, std::string_view text, bool durable, int* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return failed(error, errno);
    return writeAndClose(fd, text, durable, error);
}

}  // namespace

std::string replaceWorkingName(const std::string& path) { return workingName(path, ".tmp"); }

bool replaceFileWhole(const std::string& path, std::string_view text, bool durable, int* error,
                      ReplaceReserve* reserve) {
    if (isDeviceOrPipe(path)) return writeFileInPlace(path, text, durable, error);
    std::string temporary;
    int problem = 0;
    // A second try, under a name of its own, when another writer took the working name away
    // between its creation and its lock, or the reserve is no longer at its name.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool reserved = attempt == 0 && reserve != nullptr && reserve->holds(path);
        int fd = -1;
        if (reserved) {
            std::swap(fd, reserve->fd_);
            temporary = reserve->working_;
        } else {
            fd = createExclusive(path, temporary, attempt == 0);
        }
        if (fd < 0) return failed(error, errno);
        // The duplicate holds the lock once the text's descriptor is closed, until the rename.
        const int lock = ::dup(fd);
        if (lock < 0) {
            problem = errno;
            if (sameInode(fd, temporary)) ::unlink(temporary.c_str());
            ::close(fd);
            break;
        }
        const bool written = writeAndClose(fd, text, durable, &problem, reserved);
        const bool ours = sameInode(lock, temporary);
        if (written && !ours) {
            ::close(lock);
            problem = EEXIST;
            continue;
        }
        if (written && ::rename(temporary.c_str(), path.c_str()) == 0) {
            ::close(lock);
            return true;
        }
        if (written) problem = errno;
        if (ours) ::unlink(temporary.c_str());
        ::close(lock);
        break;
    }
    return failed(error, problem);
}

bool ReplaceReserve::make(const std::string& path, std::size_t bytes) {
    drop();
    if (isDeviceOrPipe(path)) return false;
    // Past the file size limit, SIGXFSZ would end the process.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        bytes > limit.rlim_cur)
        return false;
    // Made as replaceFileWhole() makes its new file, with the same second try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string working;
        // Only at the working name, where the next run finds it should this one be killed.
        const int fd = createExclusive(path, working, attempt == 0, false);
        if (fd < 0) return false;
        const bool roomTaken = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes)) == 0;
        const bool ours = sameInode(fd, working);
        if (roomTaken && ours) {
            path_ = path;
            working_ = std::move(working);
            fd_ = fd;
            return true;
        }
        if (ours) ::unlink(working.c_str());
        ::close(fd);
        if (!roomTaken) return false;
    }
    return false;
}

void ReplaceReserve::drop() {
    if (fd_ < 0) return;
    if (sameInode(fd_, working_)) ::unlink(working_.c_str());
    ::close(fd_);
    fd_ = -1;
}

}  // namespace platform
