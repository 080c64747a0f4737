/*
 * Writes and reads the INI-style status file of an export, a [Status] section with State, Message
 * and a Details copy of Message. Progress sentences are built locale-independently and written as
 * "Running" reports through writeExportStatusFile. An ExportStatusReserve records the current
 * export's status path in a process-wide record under a mutex. After the first successful report
 * to that path, a ReplaceReserve is made for it, and writeLastExportStatusFile passes it to
 * replaceFileWhole for the final report. readExportStatusFile parses State and Message back.
 */
#include "points/job/export_status.h"

#include <charconv>
#include <fstream>
#include <mutex>

#include "platform/atomic_write.h"
#include "points/job/ini_text.h"

namespace {

// One fixed decimal, independent of the locale.
void appendPercent(std::string& out, double percent) {
    // Callers clamp the percentage to a small range, so it fits easily; for example 37.46 is
    // written as "37.5".
    char digits[64];
    const auto r =
        std::to_chars(digits, digits + sizeof digits, percent, std::chars_format::fixed, 1);
    out.append(digits, r.ptr);
}

void appendCount(std::string& out, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so any count fits.
    char digits[32];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, r.ptr);
}

// Read, total and kept counts are shown in whole millions with the remainder cut off, so 2,999,999
// points appear as 2M.
constexpr std::uint64_t kMillion = 1000000;

// A report holds its message twice; the longest messages name two or three paths of at most
// 4096 bytes each.
constexpr std::size_t kReserveBytes = 64 * 1024;

// A single process-wide record: the path whose final report gets reserved room, and that
// reservation. The mutex serialises every status write and every change to the reservation.
struct StatusReserve {
    std::mutex mutex;
    std::string statusPath;  // empty: none kept
    platform::ReplaceReserve file;
};

// A function-local static, built on first use and initialised once even when several threads call
// it.
StatusReserve& statusReserve() {
    static StatusReserve reserve;
    return reserve;
}

std::string statusText(const std::string& state, const std::string& message) {
    std::string text;
    // The fixed section and key text is 34 bytes, which 40 covers, and the message is counted
    // twice because Details repeats it.
    text.reserve(40 + state.size() + 2 * message.size());
    text.append("[Status]\nState=").append(state);
    text.append("\nMessage=").append(message);
    text.append("\nDetails=").append(message).append("\n");
    return text;
}

}  // namespace

// Drops any reservation left from an earlier path before recording the new one. Nothing is
// reserved until a report to this path succeeds.
ExportStatusReserve::ExportStatusReserve(const std::filesystem::path& statusPath) {
    StatusReserve& reserve = statusReserve();
    const std::lock_guard<std::mutex> lock(reserve.mutex);
    reserve.file.drop();
    reserve.statusPath = statusPath.string();
}

// After this, reports to the old path no longer make or use a reservation.
ExportStatusReserve::~ExportStatusReserve() {
    StatusReserve& reserve = statusReserve();
    const std::lock_guard<std::mutex> lock(reserve.mutex);
    reserve.file.drop();
    reserve.statusPath.clear();
}

// POSIX has no share modes: a report goes to a new file beside the status file and is renamed
// over it, so a reader sees the previous report or this one, never a partial one. A path that
// names a device or a pipe is written in place, never replaced.
bool writeExportStatusFile(const std::filesystem::path& statusPath, const std::string& state,
                           const std::string& message, int* error) {
    const std::string path = statusPath.string();
    StatusReserve& reserve = statusReserve();
    const std::lock_guard<std::mutex> lock(reserve.mutex);
    const bool written = platform::replaceFileWhole(path, statusText(state, message), false, error);
    // The room for the last report is taken once this export's reports are known to be written
    // here; a progress report lost to a full disk costs nothing.
    if (written && path == reserve.statusPath && !reserve.file.holds(path))
        reserve.file.make(path, kReserveBytes);
    return written;
}

bool writeLastExportStatusFile(const std::filesystem::path& statusPath, const std::string& state,
                               const std::string& message, int* error) {
    const std::string path = statusPath.string();
    StatusReserve& reserve = statusReserve();
    const std::lock_guard<std::mutex> lock(reserve.mutex);
    // Only the registered path is given the reservation, and any other path is written without
    // one.
    return platform::replaceFileWhole(path, statusText(state, message), false, error,
                                      path == reserve.statusPath ? &reserve.file : nullptr);
}

std::string exportProgressSentence(const std::string& method, std::uint64_t pointsRead,
                                   std::uint64_t totalPoints, std::uint64_t pointsWritten,
                                   const std::string& extra, double percentLo, double percentHi) {
    // With no total the sentence stays at percentLo. For example, lo 10, hi 90 and 250 of 1000
    // read give 10 + 0.25 * 80 = 30.0. The clamps keep a read count above the total at hi.
    double percent = percentLo;
    if (totalPoints != 0) {
        percent = percentLo + (static_cast<double>(pointsRead) / static_cast<double>(totalPoints)) *
                                  (percentHi - percentLo);
        if (percent > percentHi) percent = percentHi;
        if (percent < percentLo) percent = percentLo;
    }
    std::string text = "Exporting ";
    appendPercent(text, percent);
    text.append("% | read=");
    appendCount(text, pointsRead / kMillion);
    text.append("M / ");
    appendCount(text, totalPoints / kMillion);
    text.append("M | written=");
    appendCount(text, pointsWritten);
    text.append(" | method=").append(method);
    if (!extra.empty()) text.append(" | ").append(extra);
    return text;
}

std::string exportKeptProgressSentence(std::uint64_t pointsRead, std::uint64_t totalPoints,
                                       std::uint64_t pointsKept, const char* method,
                                       std::uint64_t outputs) {
    // A zero total reports 0.0%.
    double percent = 0.0;
    if (totalPoints != 0) {
        percent = 100.0 * static_cast<double>(pointsRead) / static_cast<double>(totalPoints);
        // Never 100% while the pass still runs.
        if (percent > 99.9) percent = 99.9;
        if (percent < 0.0) percent = 0.0;
    }
    std::string text = "Exporting ";
    appendPercent(text, percent);
    text.append("% | read=");
    appendCount(text, pointsRead / kMillion);
    text.append("M / ");
    appendCount(text, totalPoints / kMillion);
    text.append("M | kept=");
    appendCount(text, pointsKept / kMillion);
    text.append("M | outputs=");
    appendCount(text, outputs);
    // A null method is written as "export".
    text.append(" | method=").append(method ? method : "export");
    return text;
}

void writeExportProgressStatus(const std::filesystem::path& statusPath, const std::string& method,
                               std::uint64_t pointsRead, std::uint64_t totalPoints,
                               std::uint64_t pointsWritten, const std::string& extra,
                               double percentLo, double percentHi) {
    // The write's result is not passed on to the caller.
    writeExportStatusFile(statusPath, "Running",
                          exportProgressSentence(method, pointsRead, totalPoints, pointsWritten,
                                                 extra, percentLo, percentHi));
}

void writeExportKeptProgressStatus(const std::filesystem::path* statusPath,
                                   std::uint64_t pointsRead, std::uint64_t totalPoints,
                                   std::uint64_t pointsKept, const char* method,
                                   std::uint64_t outputs) {
    // A null path means no status file is kept, so nothing is written.
    if (!statusPath) return;
    writeExportStatusFile(
        *statusPath, "Running",
        exportKeptProgressSentence(pointsRead, totalPoints, pointsKept, method, outputs));
}

bool readExportStatusFile(const std::filesystem::path& statusPath, std::string* state,
                          std::string* message) {
    std::string localState;
    std::string localMessage;
    // Null out-pointers are read into locals, so parsing and the success test work the same either
    // way.
    std::string& stateOut = state ? *state : localState;
    std::string& messageOut = message ? *message : localMessage;
    stateOut.clear();
    messageOut.clear();

    // Opened without any lock, like the writer; a half-written file simply lacks its State.
    std::ifstream in(statusPath);
    // A missing or unopenable file gives false with both outputs empty.
    if (!in.is_open()) return false;
    forEachIniEntry(
        in, [&](const std::string& section, const std::string& key, const std::string& value) {
            // Keys in other sections are ignored, and a repeated key keeps its last value.
            if (section != "Status") return;
            if (key == "State")
                stateOut = value;
            else if (key == "Message")
                messageOut = value;
        });
    // Success needs a non-empty State; a Message alone is not enough.
    return !stateOut.empty();
}
