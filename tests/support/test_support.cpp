/*
 * Test helpers that give each test its own scratch folder, its own character device nodes, a
 * size-capped tmpfs or a read-only bind of a folder, plus whole-file read and write. SmallDisk and
 * ReadOnlyFolder both go through privateMounts, which moves the process into its own mount
 * namespace on first use, so their mounts stay inside the test process. Where mounting fails,
 * their flag stays false and the destructors undo only what was made.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace testsupport {

std::filesystem::path sharedTestData() {
    // A worktree that does not lie beside shared/ names it.
    if (const char* dir = std::getenv("BRINDLEWICK_SHARED_TESTDATA"); dir && *dir) return dir;
    // Otherwise the path is resolved from the compile-time project root.
    return std::filesystem::path(BRINDLEWICK_PROJECT_ROOT) / ".." / "shared" / "testdata";
}

TempDir::TempDir() {
    // The pid keeps parallel test processes apart, and the counter keeps two TempDirs in one test
    // apart, e.g. brindlewick-4242-0-Suite.Case.
    static std::atomic<unsigned> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
    // A parameterized test name holds '/', which would otherwise create nested folders.
    for (char& c : name)
        if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() / ("brindlewick-" + std::to_string(::getpid()) +
                                                     "-" + std::to_string(counter++) + "-" + name);
    // Clears anything left by an earlier process that had the same pid.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

bool makeCharDevice(const std::filesystem::path& path, unsigned major, unsigned minor) {
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0) return false;
    // A folder mounted nodev takes the node but refuses to open it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Removes the node so a failed call leaves nothing behind.
    if (fd < 0) {
        ::unlink(path.c_str());
        return false;
    }
    ::close(fd);
    return true;
}

namespace {

// The test process's own mount table, once: a mount made afterwards goes with the process,
// even when it is killed before unmounting.
bool privateMounts() {
    // The static is set once, so the namespace is unshared only on the first call. The recursive
    // private remount stops later mounts from propagating out.
    static const bool done = ::unshare(CLONE_NEWNS) == 0 &&
                             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return done;
}

}  // namespace

SmallDisk::SmallDisk(const std::filesystem::path& folder, std::uint64_t bytes) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    if (!privateMounts()) return;
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                       options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

ReadOnlyFolder::ReadOnlyFolder(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    if (!privateMounts()) return;
    if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    made_ =
        ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    // Drops the bind so a failed remount does not leave the folder bound and writable.
    if (!made_) ::umount2(folder_.c_str(), MNT_DETACH);
}

ReadOnlyFolder::~ReadOnlyFolder() {
    if (made_) ::umount2(folder_.c_str(), MNT_DETACH);
}

void fillDisk(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    const std::string block(4096, 'x');
    // Stops when write returns 0 or -1, such as on ENOSPC.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // A file that cannot be opened gives an empty string, not an exception.
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace testsupport
