#pragma once

// What the benchmark programs share: their inputs from the environment, a warm page cache, the
// process's peak memory, a console that swallows the routes' lines, where outputs go, and a
// plain copy of as many bytes to the same folder.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <streambuf>
#include <string>
#include <vector>

namespace benchsupport {

// The value of an environment variable, or null when it is unset or empty.
inline const char* envPath(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

inline double peakRssMiB() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// The middle value (the mean of the two middle ones); values must not be empty.
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Reads the file once so a benchmark starts from the page cache; false when unreadable.
inline bool warmPageCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> buffer(std::size_t{1} << 20);
    ssize_t n = 0;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
    }
    ::close(fd);
    return n == 0;
}

// The input named by the environment variable, read once into the page cache; null (and the
// benchmark skipped with the reason) when it is unset or unreadable.
inline const char* warmBenchInput(benchmark::State& state, const char* variable) {
    const char* input = envPath(variable);
    if (!input) {
        state.SkipWithError((std::string(variable) + " is not set").c_str());
        return nullptr;
    }
    if (!warmPageCache(input)) {
        state.SkipWithError((std::string("cannot read ") + input).c_str());
        return nullptr;
    }
    return input;
}

// Where a benchmark writes its outputs: on the disk, BRINDLEWICK_BENCH_OUT when set, otherwise
// out/ beside the input; on tmpfs, which takes the disk's write speed out of the figures,
// BRINDLEWICK_BENCH_TMPFS when set, otherwise /dev/shm/brindlewick-bench. The folder is created.
enum class OutputPlace { Disk, Tmpfs };

inline std::filesystem::path benchOutputFolder(const std::string& input,
                                               OutputPlace place = OutputPlace::Disk) {
    std::filesystem::path dir;
    if (place == OutputPlace::Tmpfs) {
        const char* chosen = envPath("BRINDLEWICK_BENCH_TMPFS");
        dir = chosen ? std::filesystem::path(chosen) : "/dev/shm/brindlewick-bench";
    } else {
        const char* chosen = envPath("BRINDLEWICK_BENCH_OUT");
        dir = chosen ? std::filesystem::path(chosen)
                     : std::filesystem::absolute(input).parent_path() / "out";
    }
    std::filesystem::create_directories(dir);
    return dir;
}

// The benchmark argument that picks the place (0 the disk, 1 tmpfs), and a label naming the
// folder and whether it is a tmpfs.
inline OutputPlace outputPlaceArg(std::int64_t arg) {
    return arg != 0 ? OutputPlace::Tmpfs : OutputPlace::Disk;
}
inline std::string outputFolderLabel(const std::filesystem::path& dir) {
    struct statfs fs {};
    const bool tmpfs = ::statfs(dir.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC;
    return (tmpfs ? "tmpfs " : "not tmpfs ") + dir.string();
}

inline void removeQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Copies from `in` to `out` through a 1 MiB buffer: the whole of `in`, or exactly `bytes` bytes,
// reading `in` again from its start where it is shorter. False with errno set when the copy
// failed (an empty `in` with bytes to copy sets EIO).
inline bool copyWithReadWrite(int in, int out, std::uint64_t bytes = UINT64_MAX) {
    const bool whole = bytes == UINT64_MAX;
    std::vector<char> buffer(std::size_t{1} << 20);
    bool readSinceStart = false;
    while (bytes > 0) {
        const ssize_t n = ::read(in, buffer.data(), std::min<std::uint64_t>(bytes, buffer.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            if (whole) return true;
            if (!readSinceStart) {
                errno = EIO;
                return false;
            }
            if (::lseek(in, 0, SEEK_SET) != 0) return false;
            readSinceStart = false;
            continue;
        }
        readSinceStart = true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w =
                ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += w;
        }
        bytes -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// Seconds that a plain copy of `bytes` bytes takes: copyWithReadWrite() from `source` to the new
// file `target`, closed; the file is removed afterwards. A route's figure beside it, written to
// the same folder in the same run, shows what the route costs over writing its bytes. -1 on
// failure.
inline double plainCopySeconds(const std::string& source, std::uint64_t bytes,
                               const std::filesystem::path& target) {
    removeQuietly(target);
    const auto start = std::chrono::steady_clock::now();
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    bool ok = in >= 0 && out >= 0 && copyWithReadWrite(in, out, bytes);
    if (in >= 0) ::close(in);
    if (out >= 0) ok = ::close(out) == 0 && ok;
    const auto end = std::chrono::steady_clock::now();
    removeQuietly(target);
    return ok ? std::chrono::duration<double>(end - start).count() : -1.0;
}

// A stream buffer that drops everything, for the routes' console lines.
class NullSink : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace benchsupport
