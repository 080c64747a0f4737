#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

class ReplaceReserve;

// Replaces the file at `path` with `text` as a whole: the text goes to a new file beside it,
// which is then renamed onto `path`, so a reader sees the old content or the new, never a
// part. The new file is created exclusively, never through a link or file found at its name,
// and stays locked (flock) until it is renamed: replaceWorkingName(path) (a regular file there
// that no writer holds locked, left by a killed one, is removed first), or
// "<path>.<process id>-<n>.tmp" while something else holds that name; a name that would pass
// the folder's name limit is cut as fitFileName() cuts it. `durable`: the text
// is on the disk before the rename. On failure the new file is removed, `path` is left as it
// was and *error (when given) receives the system's error number. A device or pipe at `path`
// (after links) is written where it lies, never replaced. A `reserve` held for `path` is the
// new file (it is used up), so this replace needs no new room on the disk.
bool replaceFileWhole(const std::string& path, std::string_view text, bool durable,
                      int* error = nullptr, ReplaceReserve* reserve = nullptr);

// "<path>.tmp", cut short by fitFileName() for a long name: the one working name that
// replaceFileWhole() removes a file from.
std::string replaceWorkingName(const std::string& path);

// The new file of a later replaceFileWhole() of one path, made ahead at replaceWorkingName(path)
// (as that makes it, and held locked) with its room taken on the disk: a replace that must not
// fail for a disk filled meanwhile. Removed when it goes unused. While it is held, other replaces
// of the path take "<path>.<process id>-<n>.tmp".
class ReplaceReserve {
public:
    ReplaceReserve() = default;
    ~ReplaceReserve() { drop(); }
    ReplaceReserve(const ReplaceReserve&) = delete;
    ReplaceReserve& operator=(const ReplaceReserve&) = delete;

    // Drops the one held, then makes one of `bytes` for `path`. False, holding none, where the
    // room is not there, `bytes` passes the file size limit, a device or pipe stands at `path` or
    // another writer holds the working name.
    bool make(const std::string& path, std::size_t bytes);
    // Removes the file, unless something else has taken its name meanwhile.
    void drop();
    bool holds(const std::string& path) const { return fd_ >= 0 && path_ == path; }

private:
    friend bool replaceFileWhole(const std::string&, std::string_view, bool, int*, ReplaceReserve*);
    std::string path_;
    std::string working_;
    int fd_ = -1;
};

}  // namespace platform
