#include "export/e57_output_writer.h"

#include <exception>

#include "platform/file_io.h"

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

E57WriterPtr openE57Writer(const std::string& path, const e57::WriterOptions& options) {
    E57WriterPtr writer(new e57::Writer(path, options));
    // libE57Format opens its file with truncation, after which ext4 makes the close that ends
    // the file write all its data back and wait for it; the close of any other open of the file
    // clears that.
    platform::File other;
    if (other.openRead(path)) other.close();
    return writer;
}
