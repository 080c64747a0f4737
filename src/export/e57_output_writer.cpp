#include "export/e57_output_writer.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "platform/file_io.h"
#include "points/input/exception_text.h"

void E57WriterDisposer::operator()(e57::Writer* writer) const noexcept {
    if (writer == nullptr) return;
    bool stillOpen = false;
    try {
        if (writer->IsOpen()) writer->Close();
        stillOpen = writer->IsOpen();
    } catch (...) {
        try {
            stillOpen = writer->IsOpen();
        } catch (...) {
            stillOpen = true;
        }
    }
    if (!stillOpen) delete writer;
}

void throwE57CreateFailure(const std::exception& failure, const std::string& path,
                           const E57OutputName& output) {
    std::error_code ec;
    // A file there was made: whatever failed after that, the folder took it.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        if (const std::string reason = writeFailureReasonAt(path); !reason.empty()) {
            std::cerr << "[E57 OUTPUT] cannot create | output=" << output.path
                      << " | what=" << exceptionText(failure) << "\n";
            throw E57OutputRefusal(std::string(output.prefix) +
                                   " failed: cannot create the output file: " + output.path + " (" +
                                   reason + ")");
        }
    }
    throw std::runtime_error(exceptionText(failure));
}

E57WriterPtr openE57Writer(const std::string& path, const e57::WriterOptions& options,
                           const E57OutputName& output) {
    try {
        return openE57Writer(path, options);
    } catch (const std::exception& e) {
        throwE57CreateFailure(e, path, output);
    }
}

E57WriterPtr openE57Writer(const std::string& path, const e57::WriterOptions& options) {
    E57WriterPtr writer(new e57::Writer(path, options));
    // libE57Format opens its file with truncation, after which ext4 makes the close that ends
    // the file write all its data back and wait for it; the close of any other open of the file
    // clears that.
    platform::File other;
    if (other.openRead(path)) other.close();
    return writer;
}

std::string e57OutputFailureText(const std::exception& failure, const std::string& reason,
                                 const E57OutputName& output) {
    if (reason.empty() || dynamic_cast<const E57OutputRefusal*>(&failure) != nullptr)
        return exceptionText(failure);
    // The library names the working file in its own words: for the log only.
    std::cerr << "[E57 OUTPUT] write failed | output=" << output.path
              << " | what=" << exceptionText(failure) << "\n";
    return std::string(output.prefix) + " failed while writing output file: " + output.path + " (" +
           reason + ")";
}

void throwE57OutputFailure(const std::exception& failure, const std::string& reason,
                           const E57OutputName& output) {
    const std::string text = e57OutputFailureText(failure, reason, output);
    if (reason.empty() && dynamic_cast<const E57OutputRefusal*>(&failure) == nullptr)
        throw std::runtime_error(text);
    throw E57OutputRefusal(text);
}

void closeE57Writer(e57::Writer& writer, const std::string& path, const E57OutputName& output) {
    try {
        writer.Close();
    } catch (const std::exception& e) {
        throwE57OutputFailure(e, writeFailureReasonAt(path), output);
    }
}
