// Writing and indexing ".kpf" stream files, and the module's own stream.
#include <cerrno>
#include <cstring>
#include <memory>

#include "clock.h"
#include "stream_format.h"
#include "zel_internal.h"

namespace kpf {
namespace {

// Little-endian whatever the host: 0x01020304 is stored as 04 03 02 01.
void put32(uchar* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uchar>(v >> (8 * i));
}
uint32_t get32(const uchar* p) {
    // The top byte is widened to uint32_t first, as shifting a value of 128 or more by 24 would
    // overflow int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

std::string streamFileName(const char* name) {
    std::string s = name ? name : "";
    if (s.size() > 4 && s.compare(s.size() - 4, 4, ".kpf") == 0) return s;
    return s + ".kpf";
}

// Applied when writing and again when reading, so the size limits hold before width and height
// enter a byte count.
bool validFrame(uint32_t kind, uint32_t w, uint32_t h) {
    return kind >= ZEL_STREAM_GREY && kind <= kDeviceRggb && w > 0 && h > 0 &&
           w <= static_cast<uint32_t>(kMaxWidth) && h <= static_cast<uint32_t>(kMaxHeight);
}

Writer::~Writer() { close(); }

bool Writer::open(const char* name, int width, int height, int frameHint, bool rightFirst) {
    close();
    // Reset only after close(), which reads the old count to decide whether the previous file is
    // kept.
    frames = 0;
    if (!name || !*name) {
        snprintf(zelError, sizeof zelError, "no stream file name");
        return false;
    }
    // Zero is accepted here, unlike in a frame, since each frame header carries its own size.
    if (width < 0 || height < 0 || width > kMaxWidth || height > kMaxHeight) {
        snprintf(zelError, sizeof zelError, "bad stream size %d x %d", width, height);
        return false;
    }
    path = streamFileName(name);
    if (!file.Open(path.c_str())) {
        snprintf(zelError, sizeof zelError, "can't open %.180s: %.50s", path.c_str(),
                 file.Error());
        return false;
    }
    uchar h[kFileHeaderBytes] = {0};
    memcpy(h, kMagic, 8);
    put32(h + 8, kVersion);
    put32(h + 12, rightFirst ? kRightFirst : 0);
    put32(h + 16, static_cast<uint32_t>(width));
    put32(h + 20, static_cast<uint32_t>(height));
    put32(h + 24, static_cast<uint32_t>(frameHint > 0 ? frameHint : 0));
    if (!file.Write(h, sizeof h) || !file.Flush()) {
        snprintf(zelError, sizeof zelError, "%.50s on %.200s", file.Error(), path.c_str());
        discard();
        return false;
    }
    return true;
}

// The lock keeps a frame's header and pixels together when several threads write. Returns 1, or -1
// with the reason in zelError.
int Writer::write(int kind, const uchar* data, int width, int height) {
    std::lock_guard<zos::Mutex> g(lock);
    if (!file.IsOpen()) {
        snprintf(zelError, sizeof zelError, "no stream open");
        return -1;
    }
    if (!data || width <= 0 || height <= 0 ||
        !validFrame(static_cast<uint32_t>(kind), static_cast<uint32_t>(width),
                    static_cast<uint32_t>(height))) {
        snprintf(zelError, sizeof zelError, "bad stream frame (kind %d, %d x %d)", kind, width,
                 height);
        return -1;
    }
    uchar h[kFrameHeaderBytes];
    memcpy(h, kFrameMagic, 4);
    put32(h + 4, static_cast<uint32_t>(kind));
    put32(h + 8, static_cast<uint32_t>(width));
    put32(h + 12, static_cast<uint32_t>(height));
    put32(h + 16, zos::GetTickCount());
    // Two bytes a pixel for each kind, so 640 x 480 takes 614400 bytes. indexFrames steps by the
    // same formula; both have to change together.
    const size_t bytes = static_cast<size_t>(width) * height * 2;
    if (!file.Write(h, sizeof h) || !file.Write(data, bytes) || !file.Flush()) {
        snprintf(zelError, sizeof zelError, "%.50s on %.200s", file.Error(), path.c_str());
        return -1;
    }
    // Counts only frames written and flushed; close() depends on it.
    ++frames;
    return 1;
}

bool Writer::close() {
    std::lock_guard<zos::Mutex> g(lock);
    if (!file.IsOpen()) return true;
    // A stream without frames is dropped and counts as success. After a write error control goes
    // on to Commit instead, whose result is then reported.
    if (frames == 0 && !file.Failed()) {
        file.Discard();
        return true;
    }
    if (file.Commit()) return true;
    snprintf(zelError, sizeof zelError, "stream %.180s not kept: %.50s", path.c_str(),
             file.Error());
    // Also logged because the destructor ignores the result.
    zelDebugf("[zel] %s", zelError);
    return false;
}

void Writer::discard() {
    std::lock_guard<zos::Mutex> g(lock);
    file.Discard();
}

bool readFileHeader(FILE* f, FileHeader* out) {
    uchar h[kFileHeaderBytes];
    if (fread(h, 1, sizeof h, f) != sizeof h || memcmp(h, kMagic, 8) != 0) {
        snprintf(zelError, sizeof zelError, "not a stream file");
        return false;
    }
    out->version = get32(h + 8);
    out->flags = get32(h + 12);
    out->width = get32(h + 16);
    out->height = get32(h + 20);
    out->frameHint = get32(h + 24);
    if (out->version != kVersion) {
        snprintf(zelError, sizeof zelError, "unsupported stream file version %u", out->version);
        return false;
    }
    return true;
}

// Sets no zelError: indexFrames takes false as the end of the usable stream.
bool readFrameHeader(FILE* f, FrameHeader* out) {
    uchar h[kFrameHeaderBytes];
    if (fread(h, 1, sizeof h, f) != sizeof h || memcmp(h, kFrameMagic, 4) != 0) return false;
    out->kind = get32(h + 4);
    out->width = get32(h + 8);
    out->height = get32(h + 12);
    out->tick = get32(h + 16);
    return validFrame(out->kind, out->width, out->height);
}

// Walks from header to header without reading pixels; offsets[i] and headers[i] describe the same
// frame, with the offset at its header.
void indexFrames(FILE* f, long fileSize, std::vector<long>* offsets,
                 std::vector<FrameHeader>* headers) {
    offsets->clear();
    headers->clear();
    long pos = kFileHeaderBytes;
    while (pos + kFrameHeaderBytes <= fileSize) {
        if (fseek(f, pos, SEEK_SET) != 0) break;
        FrameHeader h;
        if (!readFrameHeader(f, &h)) {
            zelDebugf("[zel] stream: damaged frame header at byte %ld, stream ends there", pos);
            break;
        }
        long bytes = static_cast<long>(h.width) * h.height * 2;
        if (pos + kFrameHeaderBytes + bytes > fileSize) break;  // truncated last frame
        offsets->push_back(pos);
        headers->push_back(h);
        pos += kFrameHeaderBytes + bytes;
    }
}

}  // namespace kpf

namespace {
// The module's own stream (zelStreamFile / aux NULL).
std::unique_ptr<kpf::Writer> moduleStream;
// Guards the moduleStream pointer. It is taken before the Writer's own lock, and that order must
// hold.
zos::Mutex moduleLock;
}  // namespace

// The old stream ends even if the new one cannot be opened; the new Writer is installed only once
// open() has succeeded.
int zelStreamFile(const char* name, int width, int height, int frameHint, int /*flags*/) {
    std::lock_guard<zos::Mutex> g(moduleLock);
    if (moduleStream) moduleStream->close();
    moduleStream.reset();
    auto w = std::make_unique<kpf::Writer>();
    if (!w->open(name, width, height, frameHint, false)) return -1;
    moduleStream = std::move(w);
    return 1;
}

int zelWriteStreamImage(int kind, const uchar* data, int width, int height, void* aux) {
    // aux must point to a kpf::Writer, as the cast from void* checks nothing. Such a stream is
    // written without moduleLock.
    if (aux) return static_cast<kpf::Writer*>(aux)->write(kind, data, width, height);
    std::lock_guard<zos::Mutex> g(moduleLock);
    if (!moduleStream) {
        snprintf(zelError, sizeof zelError, "no stream open");
        return -1;
    }
    return moduleStream->write(kind, data, width, height);
}

int zelStreamClose() {
    std::lock_guard<zos::Mutex> g(moduleLock);
    // No open stream counts as success. The Writer is released even when its close fails, so a
    // second call returns 1.
    const bool ok = !moduleStream || moduleStream->close();
    moduleStream.reset();
    return ok ? 1 : -1;
}

void zelStreamDiscard() {
    std::lock_guard<zos::Mutex> g(moduleLock);
    // Must come before reset(): the Writer's destructor runs close(), which would keep a stream
    // that has frames.
    if (moduleStream) moduleStream->discard();
    moduleStream.reset();
}
