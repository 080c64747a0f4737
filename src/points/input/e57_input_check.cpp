/*
 * Turns away E57 inputs that are not regular files before the library opens them by name:
 * requireRegularE57Input asks e57InputRefusal first, then opens the file itself to report any
 * system error in its own words.
 */
#include "points/input/e57_input_check.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/file_io.h"

std::string e57InputRefusal(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    // A path that cannot be examined is not refused here, so the open below reports the system's
    // reason instead.
    if (ec || status.type() == std::filesystem::file_type::regular) return {};
    return "E57 input is not a regular file: " + path;
}

void requireRegularE57Input(const std::string& path) {
    if (std::string refusal = e57InputRefusal(path); !refusal.empty())
        throw std::runtime_error(refusal);
    // Opened here first so that a refusal is said in our words, not the library's.
    platform::File file;
    if (!file.openRead(path))
        throw std::runtime_error("Cannot open E57 input: " + path + " (" +
                                 platform::systemErrorText(file.lastError()) + ")");
}
