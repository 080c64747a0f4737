/*
 * Starts the export helper as a child process and watches it until it ends, mirroring its status
 * file into a shared ExportHelperStatus. launchExportHelperProcess passes "--export-job" and the
 * job file's absolute path, with the program's folder as the working folder. monitorExportHelper
 * then runs the watch loop: each turn waits up to kHelperMonitorTurnMs, reads the status file,
 * copies its message under the status mutex and calls the optional onStatusRead hook. Once the
 * child ends, its exit code and last report decide failed, message and details; then running is
 * cleared and finished is set.
 */
#include "app/export_helper_monitor.h"

#include <cstdint>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "points/input/exception_text.h"
#include "points/job/export_status.h"

bool launchExportHelperProcess(const std::filesystem::path& exe,
                               const std::filesystem::path& jobFile,
                               platform::ChildProcess* process, std::string* error) {
    try {
        // The helper starts in the program's folder: a relative job path would name another file.
        const std::vector<std::string> arguments{exe.string(), "--export-job",
                                                 std::filesystem::absolute(jobFile).string()};
        std::string reason;
        if (process->start(arguments, exe.parent_path(), &reason)) return true;
        if (error) *error = "Could not start helper process: " + reason;
        return false;
    } catch (const std::exception& e) {
        if (error) *error = exceptionText(e);
        return false;
    }
}

namespace {

// Sets whichever string member the pointer-to-member names while holding the status mutex, so
// message and details are written under the same lock.
void setText(ExportHelperStatus& status, std::string ExportHelperStatus::*field,
             const std::string& text) {
    std::lock_guard<std::mutex> lock(status.mutex);
    status.*field = text;
}

void noteRead(const HelperMonitorContext& context, bool afterEnd) {
    if (context.onStatusRead) context.onStatusRead(afterEnd);
}

void watchUntilEnd(const HelperMonitorContext& context) {
    ExportHelperStatus& status = *context.status;
    platform::ChildProcess& helper = *context.helperProcess;
    std::string state, message;
    for (;;) {
        const platform::ChildProcess::Wait wait = helper.waitFor(kHelperMonitorTurnMs);
        // The file is read every turn, whatever the wait gave. A failed read leaves the shown
        // message as it was.
        if (readExportStatusFile(context.statusPath, &state, &message))
            setText(status, &ExportHelperStatus::message, message);
        noteRead(context, false);
        if (wait == platform::ChildProcess::Wait::Ended) break;
        // A failed wait returns at once: the turn is slept out, so the loop never spins.
        if (wait == platform::ChildProcess::Wait::Failed) {
            if (context.onTurnSleep) context.onTurnSleep();
            std::this_thread::sleep_for(std::chrono::milliseconds(kHelperMonitorTurnMs));
        }
    }
    // Starts at 1, a failure, so a helper whose exit code cannot be filled in is not taken as a
    // success.
    std::uint32_t exitCode = 1;
    helper.exitCode(&exitCode);
    // Read once more after the end, so a final report written just before exit is seen.
    readExportStatusFile(context.statusPath, &state, &message);
    noteRead(context, true);
    std::cout << "[EXPORT HELPER] process exited | exitCode=" << exitCode << " | state=" << state
              << " | message=" << message << std::endl;
    // A helper whose last report could not be written (it says why on its standard error) is
    // judged by its exit code alone.
    const bool reported = !state.empty() && state != "Running";
    // Success needs exit code 0 and either no final report or a "Success" one. Exit 0 with state
    // "Failed" goes to the failure branch.
    if (exitCode == 0 && (!reported || state == "Success")) {
        status.failed = false;
        std::lock_guard<std::mutex> lock(status.mutex);
        if (!reported)
            status.message =
                "Export finished, but its final status could not be written (see the helper's "
                "standard error).";
        else
            status.message =
                message.empty() ? "Export finished. You can close the window." : message;
        status.details.clear();
        return;
    }
    status.failed = true;
    std::lock_guard<std::mutex> lock(status.mutex);
    if (!reported)
        status.details = "Helper export failed with exit code " + std::to_string(exitCode) + "." +
                         (message.empty() ? "" : " Last status: " + message);
    else
        status.details = message.empty() ? "Helper export failed." : message;
    // A message already shown from the last status is kept; only an empty one gets the generic
    // text.
    if (status.message.empty()) status.message = "Export failed.";
}

}  // namespace

void monitorExportHelper(std::unique_ptr<HelperMonitorContext> context) {
    ExportHelperStatus& status = *context->status;
    try {
        watchUntilEnd(*context);
    } catch (const std::exception& e) {
        status.failed = true;
        setText(status, &ExportHelperStatus::details, exceptionText(e));
    }
    // Set even after an exception, so whoever waits on finished is not left waiting.
    status.running = false;
    status.finished = true;
    if (context->helperProcess && context->helperProcess->isOpen()) context->helperProcess->close();
}
