/*
 * Writes a file as 1024-byte physical pages, each carrying 1020 payload bytes that sealPage
 * completes once the page is full. append and appendZeros fill the open page inside a 1024-page
 * buffer and seal each page as it fills. They send the whole buffer to disk with pwrite once all
 * 1024 pages are sealed. patch rewrites bytes already appended, either in the buffer or by
 * reading, resealing and rewriting a page already on disk. finish pads the last page, writes what
 * is pending and closes the file. Any failed write, read or close sets broken_, after which every
 * call except abandon throws.
 */
#include "paged_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "E57Exception.h"
#include "crc32c.h"

namespace e57 {

namespace {

// 1 MiB of physical pages per write call.
constexpr std::uint64_t kBufferPages = 1024;

// errno is copied first so the strerror and to_string calls cannot change the number reported.
std::string errnoText() {
    const int e = errno;
    if (e == 0) return "unknown";
    return std::string(std::strerror(e)) + " (errno=" + std::to_string(e) + ")";
}

}  // namespace

PagedWriter::PagedWriter(const std::string& path) : path_(path), buffer_(kBufferPages * kPage, 0) {
    errno = 0;
    // No O_TRUNC: on ext4 truncating even an empty file makes its close write all its data back
    // and wait for it. Only a file that holds data is emptied.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 ||
                     (S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(fd_, 0) != 0))) {
        // close may overwrite errno, so the failing fstat or ftruncate code is saved and restored
        // for the message thrown below.
        const int e = errno;
        ::close(fd_);
        fd_ = -1;
        errno = e;
    }
    if (fd_ < 0) {
        throw E57Exception(ErrorOpenFailed, "cannot create file=" + path + " error=" + errnoText(),
                           __FILE__, __LINE__, __func__);
    }
}

PagedWriter::~PagedWriter() { abandon(); }

void PagedWriter::abandon() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    finished_ = true;
}

void PagedWriter::ensureUsable() const {
    if (broken_ || finished_) {
        throw E57Exception(
            ErrorWriteFailed,
            "file=" + path_ +
                (broken_ ? " is unusable after an earlier write error" : " is closed"),
            __FILE__, __LINE__, __func__);
    }
}

void PagedWriter::fail(const char* what) {
    broken_ = true;
    const std::string text =
        std::string(what) + " failed for file=" + path_ + " error=" + errnoText();
    throw E57Exception(ErrorWriteFailed, text, __FILE__, __LINE__, __func__);
}

void PagedWriter::writeAt(std::uint64_t physicalOffset, const std::uint8_t* data,
                          std::size_t size) {
    while (size > 0) {
        errno = 0;
        const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(physicalOffset));
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte pwrite sets no errno; setting ENOSPC gives the message a cause instead of
        // "unknown", and also keeps the loop from spinning.
        if (n == 0) errno = ENOSPC;  // a device that takes nothing says nothing itself
        if (n <= 0) fail("write");
        data += n;
        size -= static_cast<std::size_t>(n);
        physicalOffset += static_cast<std::uint64_t>(n);
    }
}

void PagedWriter::readAt(std::uint64_t physicalOffset, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        errno = 0;
        const ssize_t n = ::pread(fd_, data, size, static_cast<off_t>(physicalOffset));
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte pread means the page lies past the end of the file; errno stays 0, so the
        // message reads "unknown".
        if (n <= 0) fail("read back of a page");
        data += n;
        size -= static_cast<std::size_t>(n);
        physicalOffset += static_cast<std::uint64_t>(n);
    }
}

void PagedWriter::flushFullPages() {
    // Example: with firstPage_ = 2 and 1024 sealed pages, this writes 1 MiB at physical offset
    // 2048 and moves firstPage_ to 1026.
    writeAt(firstPage_ * kPage, buffer_.data(), static_cast<std::size_t>(pageInBuffer_ * kPage));
    firstPage_ += pageInBuffer_;
    pageInBuffer_ = 0;
}

void PagedWriter::append(const void* data, std::size_t size) {
    ensureUsable();
    const auto* src = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        std::uint8_t* page = buffer_.data() + pageInBuffer_ * kPage;
        // The copy stops at the page's payload end. Example: posInPage_ = 1000 and size = 50
        // copies 20 bytes, seals the page, then puts 30 on the next.
        const std::size_t take = std::min<std::size_t>(size, kPayload - posInPage_);
        std::memcpy(page + posInPage_, src, take);
        src += take;
        size -= take;
        posInPage_ += take;
        if (posInPage_ == kPayload) {
            sealPage(page);
            posInPage_ = 0;
            if (++pageInBuffer_ == kBufferPages) flushFullPages();
        }
    }
}

void PagedWriter::appendZeros(std::size_t size) {
    ensureUsable();
    while (size > 0) {
        std::uint8_t* page = buffer_.data() + pageInBuffer_ * kPage;
        const std::size_t take = std::min<std::size_t>(size, kPayload - posInPage_);
        std::memset(page + posInPage_, 0, take);
        size -= take;
        posInPage_ += take;
        if (posInPage_ == kPayload) {
            sealPage(page);
            posInPage_ = 0;
            if (++pageInBuffer_ == kBufferPages) flushFullPages();
        }
    }
}

void PagedWriter::patch(std::uint64_t logicalOffset, const void* data, std::size_t size) {
    ensureUsable();
    // logicalPosition counts the unsealed bytes of the open page, so those may be patched too.
    if (logicalOffset + size > logicalPosition()) {
        throw E57Exception(ErrorInternal, "patch beyond the written end of file=" + path_, __FILE__,
                           __LINE__, __func__);
    }
    const auto* src = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // Example: logical offset 1025 is page 1, byte 5, which is physical offset 1029.
        const std::uint64_t pageIndex = logicalOffset / kPayload;
        const std::uint64_t inPage = logicalOffset % kPayload;
        const std::size_t take = std::min<std::size_t>(size, kPayload - inPage);
        if (pageIndex >= firstPage_) {
            std::uint8_t* page = buffer_.data() + (pageIndex - firstPage_) * kPage;
            std::memcpy(page + inPage, src, take);
            // The open page has index pageInBuffer_ and is not counted here; append or finish
            // seals it when it is completed.
            if (pageIndex - firstPage_ < pageInBuffer_)
                sealPage(page);  // the open page is sealed later
        } else {
            // A page already flushed is read whole, changed, resealed and written back in place.
            std::uint8_t page[kPage];
            readAt(pageIndex * kPage, page, kPage);
            std::memcpy(page + inPage, src, take);
            sealPage(page);
            writeAt(pageIndex * kPage, page, kPage);
        }
        src += take;
        size -= take;
        logicalOffset += take;
    }
}

std::uint64_t PagedWriter::finish() {
    ensureUsable();
    if (posInPage_ > 0) {
        std::uint8_t* page = buffer_.data() + pageInBuffer_ * kPage;
        // Zero padding fills the payload so that the seal covers fixed bytes. Example: 2.5 pages
        // of data become 3 pages, and finish returns 3072.
        std::memset(page + posInPage_, 0, kPayload - posInPage_);
        sealPage(page);
        posInPage_ = 0;
        ++pageInBuffer_;
    }
    if (pageInBuffer_ > 0) flushFullPages();
    errno = 0;
    // A network or quota file system may report a lost write only here.
    if (::close(std::exchange(fd_, -1)) != 0) fail("close");
    finished_ = true;
    // The buffer is released here; ensureUsable now rejects any later call because finished_ is
    // set.
    buffer_.clear();
    buffer_.shrink_to_fit();
    return firstPage_ * kPage;
}

}  // namespace e57
