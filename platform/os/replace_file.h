// Replacing a file without ever losing it.
//
// A ReplaceFile writes a file's new contents into a temporary file in the
// target's folder and renames it onto the target only when every write and
// the close succeeded. On any failure (or when the object goes away without
// Commit) the temporary file is removed and the old file stands untouched.
// A process that dies mid-way leaves the temporary file behind, with every
// byte flushed so far.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

#include "clock.h"  // ZOS_API

namespace zos {

class ZOS_API ReplaceFile {
public:
    ReplaceFile() = default;
    explicit ReplaceFile(const char* target) { Open(target); }
    ~ReplaceFile();
    ReplaceFile(const ReplaceFile&) = delete;
    ReplaceFile& operator=(const ReplaceFile&) = delete;

    // Creates the temporary file for target (discarding one still open).
    // False with Error() set when it can't be created.
    bool Open(const char* target);
    bool IsOpen() const { return f_ != nullptr; }
    // Appends bytes; false once any write failed (later writes are dropped).
    bool Write(const void* data, size_t n);
    bool Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Pushes buffered bytes to the file, so that a crash keeps them.
    bool Flush();
    // Closes and renames onto the target. False (target untouched, temporary
    // removed, Error() set) when anything failed on the way.
    bool Commit();
    // Closes and removes the temporary file; the target stays as it was.
    void Discard();

    bool Failed() const { return failed_; }
    const std::string& Target() const { return target_; }
    const std::string& TempPath() const { return temp_; }
    // The reason of the last failure, without the file name.
    const char* Error() const { return error_.c_str(); }

private:
    void Fail(const char* why, int err);
    FILE* f_ = nullptr;
    bool failed_ = false;
    std::string target_, temp_, error_;
};

// Test seam: when set >= 0, writes through ReplaceFile fail (after writing
// what fits) once this many bytes in total have been written; -1 turns it
// off. Each call restarts the count.
ZOS_API void FailReplaceWritesAfter(long long bytes);

}  // namespace zos
