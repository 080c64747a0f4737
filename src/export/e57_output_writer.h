#pragma once

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include <E57SimpleWriter.h>

#include "export/pending_output.h"

// An E57 writer that a failed route may leave open. The library's destructor closes an open
// file and can throw from there, which ends the process; the disposer closes it first and
// swallows that failure, and a writer that still reports itself open after a failed close is
// let go without its destructor (its file handle lives on until the helper process exits).
struct E57WriterDisposer {
    void operator()(e57::Writer* writer) const noexcept;
};
using E57WriterPtr = std::unique_ptr<e57::Writer, E57WriterDisposer>;

// An E57 output's failures name the output the user asked for, never the working file the writer
// writes, and end with the system's reason; the library's words go to the log only:
// "<prefix> failed: cannot create the output file: <output> (<reason>)" and
// "<prefix> failed while writing output file: <output> (<reason>)".
struct E57OutputName {
    const char* prefix;  // "E57 export", "Split export"
    std::string path;    // the output
};

// A failure already in those words, which no later step words again.
class E57OutputRefusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The E57OutputRefusal for a file at path that could not be created, when the system says why
// (nothing stands at path and a new file there is refused); failure's text otherwise.
[[noreturn]] void throwE57CreateFailure(const std::exception& failure, const std::string& path,
                                        const E57OutputName& output);

// Opens the writer on path, which the library creates or empties. Throws E57OutputRefusal
// "... cannot create the output file ..." where the system refuses the file; the library's
// failure as it is where the system gives no reason.
E57WriterPtr openE57Writer(const std::string& path, const e57::WriterOptions& options,
                           const E57OutputName& output);
// The library's failure as it is (the photo merge's target, whose callers word its failures).
E57WriterPtr openE57Writer(const std::string& path, const e57::WriterOptions& options);

// The text of a failure met while an output was written or closed, given why the system refuses
// data at its working file now (writeFailureReason(), empty for no reason): "... failed while
// writing output file ...", failure's own text going to the log; failure's text where there is no
// reason or failure is an E57OutputRefusal.
std::string e57OutputFailureText(const std::exception& failure, const std::string& reason,
                                 const E57OutputName& output);

// Throws failure as e57OutputFailureText() words it: an E57OutputRefusal when that names the
// output. The reason is asked right after the failure, while the failed file fills the disk.
[[noreturn]] void throwE57OutputFailure(const std::exception& failure, const std::string& reason,
                                        const E57OutputName& output);

// writer.Close() of the working file path; a failure leaves through throwE57OutputFailure().
void closeE57Writer(e57::Writer& writer, const std::string& path, const E57OutputName& output);

// Runs body() for an E57 output: a standard exception removes the working file and leaves as
// std::runtime_error worded by e57OutputFailureText().
template <class Body>
auto runForE57Output(PendingOutput& output, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& e) {
        const std::string text = e57OutputFailureText(e, output.writeFailureReason(),
                                                      {output.prefix(), output.outputPath()});
        output.discard();
        throw std::runtime_error(text);
    }
}

// Runs take(), which creates and locks a photo route's fixed-name working file at path; where the
// folder takes no new file, throws E57OutputRefusal "... cannot create the output file ..." naming
// output instead of take()'s refusal, which names the working file.
template <class Take>
void createE57WorkingFile(const std::string& path, const E57OutputName& output, Take&& take) {
    try {
        take();
    } catch (const std::exception& e) {
        throwE57CreateFailure(e, path, output);
    }
}
