/*
 * Builds a file's new contents under a temporary name in the target's folder, then renames that
 * file onto the target. Open creates the temporary and a stdio stream on it, Write and Printf
 * append, and Commit flushes, syncs, closes and renames. The first failure latches failed_, after
 * which writes are refused and Commit removes the temporary instead of renaming it. A non-null f_
 * marks a replacement in progress, and both Commit and Discard clear it.
 */
#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace zos {
namespace {

std::atomic<long long> failAfter{-1};

// Bytes of n that may still be written under the test seam (n when off).
size_t allowedBytes(size_t n) {
    long long left = failAfter.load();
    if (left < 0) return n;
    for (;;) {
        const long long take = std::min<long long>(left, static_cast<long long>(n));
        // A failed exchange reloads left, so concurrent writers never spend the same allowance
        // twice. With 499 left, a write of 500 takes 499 and leaves 0.
        if (failAfter.compare_exchange_weak(left, left - take)) return static_cast<size_t>(take);
        if (left < 0) return n;
    }
}

// The temporary name keeps the target's name readable (a stream cut off by a
// crash is found beside its target) within the 255 bytes a name may have.
std::string tempName(const std::string& target, unsigned tag) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // The suffix adds 13 bytes, so a cut name comes to 213.
    if (base.size() > 200) base.resize(200);
    char suffix[32];
    snprintf(suffix, sizeof suffix, ".%08x.tmp", tag);
    return dir + base + suffix;
}

}  // namespace

void FailReplaceWritesAfter(long long bytes) { failAfter.store(bytes < 0 ? -1 : bytes); }

ReplaceFile::~ReplaceFile() { Discard(); }

void ReplaceFile::Fail(const char* why, int err) {
    // The first reason is kept until the next Open, so a refused Commit still reports the write
    // that broke it.
    if (!failed_) error_ = err ? std::string(why) + ": " + strerror(err) : std::string(why);
    failed_ = true;
}

bool ReplaceFile::Open(const char* target) {
    Discard();
    failed_ = false;
    error_.clear();
    target_ = target ? target : "";
    temp_.clear();
    if (target_.empty() || target_.back() == '/') {
        Fail("no file name", 0);
        return false;
    }
    // A file the user may not write stays protected, as writing in place would.
    if (access(target_.c_str(), F_OK) == 0 && access(target_.c_str(), W_OK) != 0) {
        Fail("can't open for writing", errno);
        return false;
    }
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        const unsigned tag = rd() ^ (counter++ * 2654435761u) ^ static_cast<unsigned>(getpid());
        temp_ = tempName(target_, tag);
        // 0666 under the umask: the new file gets the rights any new file gets.
        fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is worth another tag; O_EXCL makes open refuse an existing
        // file instead of reusing it.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        Fail("can't create a file beside it", errno);
        temp_.clear();
        return false;
    }
    // A replaced file keeps its rights.
    struct stat st;
    if (stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) fchmod(fd, st.st_mode & 07777);
    f_ = fdopen(fd, "wb");
    if (!f_) {
        Fail("can't open for writing", errno);
        close(fd);
        unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    return true;
}

bool ReplaceFile::Write(const void* data, size_t n) {
    if (!f_) {
        Fail("not open", 0);
        return false;
    }
    if (failed_) return false;
    if (n == 0) return true;
    const size_t allowed = allowedBytes(n);
    const size_t done = fwrite(data, 1, allowed, f_);
    // fwrite fills a buffer, so a full disk may show only at Flush or Commit.
    if (done != n) {
        // A failure the seam makes looks like a full disk.
        Fail("write error", done != allowed ? errno : ENOSPC);
        return false;
    }
    return true;
}

bool ReplaceFile::Printf(const char* fmt, ...) {
    char small[256];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) {
        Fail("format error", 0);
        return false;
    }
    if (static_cast<size_t>(n) < sizeof small) return Write(small, static_cast<size_t>(n));
    // The first pass used up ap, so the list is started again below. The extra byte holds the
    // terminator: 255 characters still fit in small, 256 do not.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, fmt);
    vsnprintf(&big[0], big.size(), fmt, ap);
    va_end(ap);
    return Write(big.data(), static_cast<size_t>(n));
}

bool ReplaceFile::Flush() {
    if (!f_ || failed_) return false;
    if (fflush(f_) != 0) {
        Fail("write error", errno);
        return false;
    }
    return true;
}

bool ReplaceFile::Commit() {
    if (!f_) {
        Fail("not open", 0);
        return false;
    }
    bool ok = !failed_;
    if (ok && fflush(f_) != 0) Fail("write error", errno), ok = false;
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete contents. EINVAL and EROFS are let through because they mean the file does not
    // support syncing.
    if (ok && fsync(fileno(f_)) != 0 && errno != EINVAL && errno != EROFS)
        Fail("write error", errno), ok = false;
    const int closed = fclose(f_);
    f_ = nullptr;
    if (ok && closed != 0) Fail("write error", errno), ok = false;
    if (ok && rename(temp_.c_str(), target_.c_str()) != 0) Fail("can't replace it", errno), ok = false;
    if (!ok) unlink(temp_.c_str());
    temp_.clear();
    return ok;
}

void ReplaceFile::Discard() {
    // After a Commit there is no stream, so the destructor leaves the new file alone.
    if (!f_) return;
    fclose(f_);
    f_ = nullptr;
    unlink(temp_.c_str());
    temp_.clear();
}

}  // namespace zos
