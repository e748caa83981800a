// The processor configuration reader: a file chosen by the user, plain
// (".bin") or scrambled (".dat"), and the key setting ZEL_CONFIG_KEY. Input:
// byte 0 flags (bit 0: ".dat", bit 1: upper-case "DAT", bit 3: the key text
// is set; bits 2 and 4-7 all set: the file padded with zeros to a size around
// the image size), byte 1 the key text's length (and the padding), then the
// key text, then the file.
//  - the key is accepted exactly when it is 1 to 8 hex digits, optionally
//    after "0x", and then has the value they spell; a refused key leaves the
//    seed untouched;
//  - the reader fills a buffer of exactly the work buffer's size, never more
//    than the image size, reports a longer file as longer, and its bytes are
//    the file's (descrambling twice gives them back).

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "processor_flash.h"
#include "fuzz_util.h"

namespace {

bool modelKey(const std::string& t, uint32_t* key) {
    size_t i = 0;
    if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) i = 2;
    const size_t digits = t.size() - i;
    if (digits < 1 || digits > 8) return false;
    uint32_t v = 0;
    for (; i < t.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (!std::isxdigit(c)) return false;
        v = v << 4 | static_cast<uint32_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    *key = v;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 8192) return 0;
    const uint8_t flags = data[0];
    size_t keyLength = data[1] % 24;
    if (keyLength > size - 2) keyLength = size - 2;
    const std::string key(reinterpret_cast<const char*>(data + 2), keyLength);
    const uint8_t* file = data + 2 + keyLength;
    const size_t fileBytes = size - 2 - keyLength;

    // The key: the text as the environment holds it (up to its first NUL).
    const std::string keyText = key.substr(0, key.find('\0'));
    uint32_t parsed = 0x5EEDu, want = 0;
    const bool ok = parseConfigKey(keyText.c_str(), &parsed);
    check(ok == modelKey(keyText, &want));
    check(parsed == (ok ? want : 0x5EEDu));
    uint32_t seed = 0x5EEDu;
    if (flags & 8) {
        setenv("ZEL_CONFIG_KEY", keyText.c_str(), 1);
        const bool set = configKeySeed(&seed);
        check(set == (keyText.empty() || ok));
        check(seed == (!set ? 0x5EEDu : keyText.empty() ? kConfigKeySeed : want));
    } else {
        unsetenv("ZEL_CONFIG_KEY");
        check(configKeySeed(&seed) && seed == kConfigKeySeed);
    }

    // The file, padded with zeros to around the image size when asked to.
    // Reading half a megabyte 4 bytes at a time takes a hundred small inputs'
    // time, so only one in 256 such requests is granted; the first always
    // is, so an input found here reproduces on its own.
    static unsigned padRequests = 0;
    std::vector<uint8_t> content(file, file + fileBytes);
    if ((flags & 0xF4) == 0xF4 && padRequests++ % 256 == 0)
        content.resize(static_cast<size_t>(kConfigMaxBytes) - 2 + data[1] % 5, 0);
    const bool dat = flags & 1, upper = flags & 2;
    const std::string path = fuzzFile(content.data(), content.size(), dat ? (upper ? ".DAT" : ".dat") : ".bin");

    // One buffer of exactly the work buffer's size for the whole run (ASan
    // sees any byte written past it); the bytes after what the reader may
    // fill are checked in a window, as touching all 512 KB per input would
    // leave little time for inputs.
    static std::unique_ptr<uint8_t[]> buf(new uint8_t[kWorkBufferBytes]);
    constexpr size_t kWindow = 4096;
    const size_t touched = std::min<size_t>(content.size() + kWindow, kWorkBufferBytes);
    std::memset(buf.get(), 0xC3, touched);
    bool longer = true;
    const uint32_t readSeed = ok ? want : kConfigKeySeed;
    const int n = readConfigImage(path.c_str(), buf.get(), readSeed, &longer);
    const size_t expect = content.size() < size_t(kConfigMaxBytes) ? content.size() : size_t(kConfigMaxBytes);
    check(n == static_cast<int>(expect));
    check(longer == (content.size() > size_t(kConfigMaxBytes)));
    for (size_t i = static_cast<size_t>(n); i < touched; ++i) check(buf[i] == 0xC3);
    const bool scrambled = dat && !upper;
    check(configFileScrambled(path.c_str()) == scrambled);
    if (scrambled) descramble(buf.get(), n, readSeed);
    check(n == 0 || std::memcmp(buf.get(), content.data(), static_cast<size_t>(n)) == 0);
    return 0;
}
