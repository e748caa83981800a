// The simulated bus, its description file, the ready-made device kinds and
// the driver port that C1394Camera forwards to.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim_internal.h"

namespace sim1394 {

// ---------------------------------------------------------------------------
// Scene and ready-made devices
// ---------------------------------------------------------------------------
Scene Scene::Default() {
    // Scene::Target() and the "target" option of a description line start from a scene and only
    // switch the target on, so these planes stay in view behind or beside it.
    Scene s;
    // Nearest first only for readability: the nearest hit wins regardless.
    s.planes.push_back({1100, 120, 520, -250, 250, 8, 0, 2, 0});        // near box face
    s.planes.push_back({1400, -380, -60, 140, 420, 0, -6, 3, 0});       // small object
    s.planes.push_back({1800, -1100, 60, -700, 520, 0, -10, 1, 0});     // panel at mid depth
    s.planes.push_back({3200, 0, 0, 0, 0, 15, 0, 0, 0});                // far wall
    return s;
}

Scene Scene::Target() {
    Scene s = Default();
    s.target.enabled = true;
    return s;
}

namespace {

// Optics of the maker's heads: two slightly different lenses with barrel
// distortion and a small misalignment of the right camera.
HeadGeometry DefaultGeometry() {
    // Both lenses are given for a 640 x 480 picture, the size FillCamera writes into the parameter
    // block, so the principal points (322.3, 237.8) and (316.1, 243.9) lie close to the centre at
    // (320, 240).
    HeadGeometry g;
    g.left = {644.0, 642.5, 322.3, 237.8, -0.21, 0.05, 0, 0, 0};
    g.right = {640.2, 639.0, 316.1, 243.9, -0.19, 0.04, 0, 0, 0};
    g.tx = 90.0;
    g.ty = 0.8;
    g.tz = -0.5;
    g.rx = 0.004;
    g.ry = -0.006;
    g.rz = 0.003;
    return g;
}

}  // namespace

// The colour choice sets two things that must agree, the Bayer phase and the model name.
// ParseConfig starts each "head" line from the colour variant and has to mend the name when an
// option turns it mono.
DeviceConfig DeviceConfig::StereoHead(bool color, bool processor) {
    DeviceConfig c;
    c.kind = DeviceKind::StereoHead;
    c.phase = color ? BayerPhase::Standard : BayerPhase::Mono;
    c.processor = processor;
    c.deviceType = 8;
    c.imagerCode = 3;
    c.geometry = DefaultGeometry();
    c.model = color ? "MHLM2-C" : "MHLM2";
    return c;
}

// The two halves of a pair are separate nodes that share a serial; ParseConfig gives both 0x0456
// by default. They differ in kind and device type.
DeviceConfig DeviceConfig::Pair(bool left, uint16_t serial, bool color) {
    DeviceConfig c;
    c.kind = left ? DeviceKind::PairLeft : DeviceKind::PairRight;
    c.phase = color ? BayerPhase::Standard : BayerPhase::Mono;
    c.deviceId = serial;
    c.deviceType = left ? 3 : 5;
    c.imagerCode = 4;
    c.imagerWidth = 640;
    c.imagerHeight = 480;
    c.geometry = DefaultGeometry();
    c.model = "PAIRCAM";
    // One half is enough to hold the calibration of the pair, so the right camera is created
    // without it.
    c.storeCalibration = left;
    return c;
}

DeviceConfig DeviceConfig::FixedPairCamera(uint16_t serial) {
    DeviceConfig c;
    c.kind = DeviceKind::FixedPair;
    c.phase = BayerPhase::Standard;
    c.deviceId = serial;
    c.deviceType = 1;
    c.imagerCode = 1;
    c.imagerWidth = 640;
    c.imagerHeight = 480;
    c.geometry = DefaultGeometry();
    c.model = "PAIRCAM";
    // Unlike a pair, these cameras are told apart by serial alone, and the one with 0x2201 carries
    // the calibration. ParseConfig repeats this test after the options, since they may change the
    // serial.
    c.storeCalibration = serial == 0x2201;
    return c;
}

DeviceConfig DeviceConfig::Foreign() {
    DeviceConfig c;
    c.kind = DeviceKind::ForeignIidc;
    c.phase = BayerPhase::Mono;
    c.deviceId = 0x7777;
    c.deviceType = 0;
    c.imagerCode = 0;
    c.companyId = 0x00A0B1;
    c.fwVersion = 0xFFFFFFFFu;
    c.imagerWidth = 640;
    c.imagerHeight = 480;
    c.geometry = DefaultGeometry();
    c.storeCalibration = false;
    return c;
}

// Everything but the kind and the description text comes from Foreign(), so a "node" line can put
// an arbitrary description in front of the host.
DeviceConfig DeviceConfig::Malformed(const std::string& description) {
    DeviceConfig c = Foreign();
    c.kind = DeviceKind::Descriptor;
    c.description = description;
    return c;
}

// ---------------------------------------------------------------------------
// Bus
// ---------------------------------------------------------------------------
SimBusImpl& Bus() {
    // The scene's texture is built once, when the bus first appears: a head
    // that is powered up has its picture ready, so the first frame after a
    // start is not late by the build (seconds in an instrumented build).
    static SimBusImpl* bus = (render::Texture::Shared(), new SimBusImpl);  // lives to the end of the process
    return *bus;
}

SimBus& SimBus::instance() { return Bus(); }

// Leaves an empty bus that is present and counts as configured, so a port opened afterwards finds
// no nodes instead of loading the description file.
void SimBusImpl::Clear() {
    std::vector<std::shared_ptr<SimDeviceImpl>> old;
    {
        std::lock_guard<std::mutex> g(m_);
        old.swap(nodes_);
        // Devices taken off by Remove() were already told to disappear and are told again below,
        // so Disappear() must tolerate a second call.
        old.insert(old.end(), retired_.begin(), retired_.end());
        retired_.clear();
        present_ = true;
        configured_ = true;
    }
    // Runs after m_ is released, so no device is torn down under the bus lock. The local vector
    // keeps each device alive until the loop is done, even if nobody else holds it.
    for (auto& d : old) d->Disappear();
}

// The nodes stay in the list while the bus is absent; Count() and Node() merely hide them, and
// they come back with the same numbers when it is present again.
void SimBusImpl::SetBusPresent(bool on) {
    std::lock_guard<std::mutex> g(m_);
    present_ = on;
    configured_ = true;
}

bool SimBusImpl::BusPresent() const {
    std::lock_guard<std::mutex> g(m_);
    return present_;
}

// The bus keeps ownership. The returned reference survives Remove(), which moves the device to
// retired_, and must not be used after Clear().
SimDevice& SimBusImpl::Add(const DeviceConfig& c) {
    auto d = std::make_shared<SimDeviceImpl>(c);
    std::lock_guard<std::mutex> g(m_);
    configured_ = true;
    nodes_.push_back(d);
    return *d;
}

int SimBusImpl::Count() const {
    std::lock_guard<std::mutex> g(m_);
    return present_ ? int(nodes_.size()) : 0;
}

// Throws std::out_of_range for a bad index; a negative one becomes a huge size_t and fails the
// same way. Unlike Node(), it also answers while the bus is absent.
SimDevice& SimBusImpl::Device(int node) {
    std::lock_guard<std::mutex> g(m_);
    return *nodes_.at(size_t(node));
}

// Returns null for an absent bus or an index out of range. The shared pointer lets a port keep its
// device after it has left the bus.
std::shared_ptr<SimDeviceImpl> SimBusImpl::Node(int node) const {
    std::lock_guard<std::mutex> g(m_);
    if (!present_ || node < 0 || size_t(node) >= nodes_.size()) return nullptr;
    return nodes_[size_t(node)];
}

// Later nodes move down by one: with nodes 0 to 3, removing 1 turns 2 and 3 into 1 and 2. Ports
// are not disturbed, because they hold the device and not its index.
void SimBusImpl::Remove(int node) {
    std::shared_ptr<SimDeviceImpl> d;
    {
        std::lock_guard<std::mutex> g(m_);
        if (node < 0 || size_t(node) >= nodes_.size()) return;
        d = nodes_[size_t(node)];
        nodes_.erase(nodes_.begin() + node);
        // Keeps references handed out by Add() and Device() valid after the node is gone.
        retired_.push_back(d);
    }
    d->Disappear();
}

void SimBusImpl::ConfigureDefault() {
    Clear();
    Add(DeviceConfig::StereoHead(true, true));
}

// The whole text is parsed before the bus is touched, so a mistake on any line leaves the current
// devices as they were.
bool SimBusImpl::Configure(const std::string& text, std::string* error) {
    bool present = true;
    std::vector<DeviceConfig> devices;
    std::string err;
    if (!ParseConfig(text, &present, &devices, &err)) {
        if (error) *error = err;
        return false;
    }
    // Must come before SetBusPresent(), because Clear() sets the bus to present and would undo a
    // "bus absent" line.
    Clear();
    SetBusPresent(present);
    for (const DeviceConfig& c : devices) Add(c);
    return true;
}

bool SimBusImpl::ConfigureFile(const std::string& path, std::string* error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    // A description file is a few lines; refuse anything that is not.
    constexpr size_t kMaxBytes = 1 << 20;
    std::string text;
    char buf[4096];
    // The last read is usually short and fails, yet gcount() still tells how much arrived. A
    // 5000-byte file gives 4096 bytes, then a failed read with 904, then one with 0 that ends the
    // loop.
    while (f.read(buf, sizeof buf) || f.gcount() > 0) {
        text.append(buf, size_t(f.gcount()));
        // Checked after each block, so at most one block beyond the limit is ever held. A file of
        // exactly 1 MiB still passes.
        if (text.size() > kMaxBytes) {
            if (error) *error = path + " is larger than 1 MiB";
            return false;
        }
    }
    return Configure(text, error);
}

void SimBusImpl::EnsureConfigured() {
    {
        std::lock_guard<std::mutex> g(m_);
        // A bus set up by code, through Clear(), SetBusPresent() or Add(), takes precedence over
        // the environment variable.
        if (configured_) return;
        // Claimed before loading so that another port does not start a second load. The lock has
        // to be dropped first, since the calls below take m_ themselves and std::mutex is not
        // recursive.
        configured_ = true;
    }
    const char* path = std::getenv(kConfigVariable);
    // An unset and an empty variable both lead to the default head, without a message.
    if (path && *path) {
        std::string err;
        if (ConfigureFile(path, &err)) return;
        std::fprintf(stderr, "sim1394: %s; using one colour stereo head\n", err.c_str());
    }
    ConfigureDefault();
}

// ---------------------------------------------------------------------------
// Description file
// ---------------------------------------------------------------------------
namespace {

// Splits at white space and stops at '#'. A carriage return counts as white space, which matters
// because ConfigureFile reads in binary mode and leaves it at the end of the line.
bool Tokenise(const std::string& line, std::vector<std::string>* out, std::string* err) {
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(uint8_t(line[i]))) ++i;
        if (i >= line.size() || line[i] == '#') break;
        std::string tok;
        // The cast to uint8_t is needed because isspace() is undefined for negative char values,
        // as bytes above 127 may be.
        while (i < line.size() && !std::isspace(uint8_t(line[i])) && line[i] != '#') {
            // Quotes may open in the middle of a token and are dropped: model="A B" becomes the
            // single token model=A B. White space and '#' between them are kept as text.
            if (line[i] == '"') {
                const size_t end = line.find('"', i + 1);
                if (end == std::string::npos) {
                    *err = "unterminated quote";
                    return false;
                }
                tok += line.substr(i + 1, end - i - 1);
                i = end + 1;
            } else
                tok += line[i++];
        }
        out->push_back(tok);
    }
    return true;
}

// Ten characters are enough for 4294967295 and for 0xFFFFFFFF; base 16 accepts the prefix or goes
// without. *v is left alone on failure.
bool ParseNumber(const std::string& s, int base, uint32_t max, uint32_t* v) {
    if (s.empty() || s.size() > 10) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long x = std::strtoul(s.c_str(), &end, base);
    if (errno || !end || *end || x > max) return false;
    *v = uint32_t(x);
    return true;
}

bool ParseReal(const std::string& s, double lo, double hi, double* v) {
    if (s.empty() || s.size() > 16) return false;
    char* end = nullptr;
    errno = 0;
    const double x = std::strtod(s.c_str(), &end);
    // The range test is written as a negation so that NaN, which strtod accepts as text, fails it.
    // Both ends of the range are allowed.
    if (errno || !end || *end || !(x >= lo && x <= hi)) return false;
    *v = x;
    return true;
}

// Appends to the list, so a key repeated on one line adds entries and the limit applies to the
// total. An empty item in the middle, as in "12,,5", is refused by ParseNumber.
bool ParseList(const std::string& s, std::vector<uint32_t>* out) {
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ',')) {
        uint32_t v;
        if (!ParseNumber(item, 10, 0xFFFFFFFEu, &v)) return false;
        out->push_back(v);
    }
    return out->size() <= size_t(BADPIX_MAX_ENTRIES);
}

// Words without '=' are switches, the rest are key=value pairs. Options take effect from left to
// right, so a later one overrides an earlier one on the same field.
bool ApplyOption(DeviceConfig& c, const std::string& opt, std::string* err) {
    const size_t eq = opt.find('=');
    if (eq == std::string::npos) {
        if (opt == "color" || opt == "colour") c.phase = BayerPhase::Standard;
        else if (opt == "mono") c.phase = BayerPhase::Mono;
        else if (opt == "bggr") c.phase = BayerPhase::BGGR;
        else if (opt == "inverted") c.inverted = true;
        else if (opt == "processor") c.processor = true;
        else if (opt == "noprocessor") c.processor = false;
        else if (opt == "target") c.scene.target.enabled = true;
        else if (opt == "miscalibrated") c.storedDiffers = true;
        else {
            *err = "unknown option '" + opt + "'";
            return false;
        }
        return true;
    }
    // Only the first '=' separates, so a value may contain more of them.
    const std::string key = opt.substr(0, eq), val = opt.substr(eq + 1);
    uint32_t v = 0;
    bool ok = true;
    // In these chains the field is written only if the number parsed. The ", true" is there
    // because an assignment yields its value, and a valid 0 would otherwise count as a failure.
    if (key == "serial" || key == "id") ok = ParseNumber(val, 16, 0xFFFF, &v) && (c.deviceId = uint16_t(v), true);
    else if (key == "type") ok = ParseNumber(val, 16, 0xF, &v) && (c.deviceType = v, true);
    else if (key == "imager") ok = ParseNumber(val, 10, 255, &v) && (c.imagerCode = v, true);
    else if (key == "fw") ok = ParseNumber(val, 16, 0xFFFFFFFFu, &v) && (c.fwVersion = v, true);
    else if (key == "camver") ok = ParseNumber(val, 10, 255, &v) && (c.cameraVersion = v, true);
    else if (key == "kobu") ok = ParseNumber(val, 16, 0xFFFF, &v) && (c.kobuVersion = v, true);
    else if (key == "company") ok = ParseNumber(val, 16, 0xFFFFFF, &v) && (c.companyId = v, true);
    else if (key == "size") {
        const size_t x = val.find('x');
        uint32_t w = 0, h = 0;
        // The test for npos has to come first: npos + 1 wraps to 0, and the height would be read
        // from the start of the value. Sizes from 320x240 to 1280x960 pass.
        ok = x != std::string::npos && ParseNumber(val.substr(0, x), 10, 1280, &w) &&
             ParseNumber(val.substr(x + 1), 10, 960, &h) && w >= 320 && h >= 240;
        if (ok) {
            c.imagerWidth = int(w);
            c.imagerHeight = int(h);
        }
    } else if (key == "model") {
        ok = !val.empty() && val.size() <= 64;
        if (ok) c.model = val;
    } else if (key == "calib") ok = ParseNumber(val, 10, 1, &v) && (c.storeCalibration = v != 0, true);
    else if (key == "badflags") ok = ParseNumber(val, 10, 0xFFFFFFFFu, &v) && (c.badPixelFlags = v, true);
    else if (key == "squares") {
        const size_t x = val.find('x');
        uint32_t nx = 0, ny = 0;
        ok = x != std::string::npos && ParseNumber(val.substr(0, x), 10, 40, &nx) &&
             ParseNumber(val.substr(x + 1), 10, 40, &ny) && nx >= 3 && ny >= 3;
        // Both counts, each from 3 to 40, are checked before either is stored, so a bad value
        // never leaves half a change.
        if (ok) {
            c.scene.target.squaresX = int(nx);
            c.scene.target.squaresY = int(ny);
        }
    } else if (key == "square") ok = ParseReal(val, 2, 200, &c.scene.target.squareMm);
    else if (key == "hold") ok = ParseNumber(val, 10, 100000, &v) && v >= 1 && (c.scene.target.holdFrames = int(v), true);
    else if (key == "noise") ok = ParseReal(val, 0, 50, &c.scene.target.noise);
    else if (key == "blur") ok = ParseReal(val, 0, 10, &c.scene.target.blur);
    else if (key == "badpix640") ok = ParseList(val, &c.badPixels640);
    else if (key == "badpix1280") ok = ParseList(val, &c.badPixels1280);
    else {
        *err = "unknown key '" + key + "'";
        return false;
    }
    if (!ok) *err = "bad value for '" + key + "': " + val;
    return ok;
}

}  // namespace

// Each device line adds one node, in file order, so the first is node 0. The output pointers must
// not be null. After a failure the list may hold the devices of earlier lines, which Configure()
// throws away.
bool ParseConfig(const std::string& text, bool* busPresent, std::vector<DeviceConfig>* devices,
                 std::string* error) {
    std::stringstream in(text);
    std::string line;
    int lineNo = 0;
    *busPresent = true;
    devices->clear();
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so messages give the line an editor
        // shows.
        ++lineNo;
        std::vector<std::string> tok;
        std::string err;
        if (!Tokenise(line, &tok, &err)) {
            *error = "line " + std::to_string(lineNo) + ": " + err;
            return false;
        }
        if (tok.empty()) continue;
        const std::string& what = tok[0];
        DeviceConfig c;
        size_t first = 1;
        if (what == "bus") {
            // May stand anywhere among the device lines; if there are several, the last one holds.
            if (tok.size() != 2 || (tok[1] != "absent" && tok[1] != "present")) {
                *error = "line " + std::to_string(lineNo) + ": expected 'bus absent' or 'bus present'";
                return false;
            }
            *busPresent = tok[1] == "present";
            continue;
        } else if (what == "head") c = DeviceConfig::StereoHead(true, true);
        else if (what == "pair-left") c = DeviceConfig::Pair(true, 0x0456);
        else if (what == "pair-right") c = DeviceConfig::Pair(false, 0x0456);
        else if (what == "fixed") c = DeviceConfig::FixedPairCamera(0x2201);
        else if (what == "foreign") c = DeviceConfig::Foreign();
        else if (what == "node") {
            // The description is the whole line: exactly two tokens are allowed, and starting at
            // index 2 leaves the option loop nothing to do.
            if (tok.size() != 2) {
                *error = "line " + std::to_string(lineNo) + ": node takes one quoted description";
                return false;
            }
            c = DeviceConfig::Malformed(tok[1]);
            first = 2;
        } else {
            *error = "line " + std::to_string(lineNo) + ": unknown device kind '" + what + "'";
            return false;
        }
        for (size_t i = first; i < tok.size(); ++i)
            if (!ApplyOption(c, tok[i], &err)) {
                *error = "line " + std::to_string(lineNo) + ": " + err;
                return false;
            }
        // "head mono" started as a colour head and still has its name. A name given with model= is
        // kept, unless it is the colour name itself.
        if (what == "head" && c.phase == BayerPhase::Mono && c.model == "MHLM2-C") c.model = "MHLM2";
        // The serial may have been changed by an option: "fixed id=2202" must not keep the
        // calibration that the default 0x2201 was created with.
        if (what == "fixed") c.storeCalibration = c.deviceId == 0x2201;
        // The device goes on rendering with c.geometry, while StoredStereoParams() answers from
        // this altered copy; that is how "miscalibrated" makes the stored parameters disagree with
        // the picture.
        if (c.storedDiffers) c.storedGeometry = PerturbedGeometry(c.geometry);
        // Tested before adding, so 64 devices are accepted and the 65th is an error.
        if (devices->size() >= 64) {
            *error = "more than 64 devices";
            return false;
        }
        devices->push_back(c);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Driver port
// ---------------------------------------------------------------------------
namespace {

// Forwards to the one device chosen by SelectCamera(). Until then, calls that need a device return
// CAM_ERROR_NOT_INITIALIZED or a neutral value such as 0.
class SimPort : public c1394::Port {
public:
    // The first port opened triggers loading of the description, unless the bus was set up before.
    SimPort() { Bus().EnsureConfigured(); }
    ~SimPort() override {
        // Stops only a stream this port started, so closing a port that merely read registers
        // leaves the device's stream alone.
        if (started_ && dev_) dev_->StopStream();
    }

    int RefreshCameraList() override { return Bus().BusPresent() ? CAM_SUCCESS : CAM_NO_BUS; }
    int GetNumberCameras() override { return Bus().Count(); }

    int GetNodeDescription(int node, char* buffer, int buflen) override {
        if (!buffer || buflen <= 0) return CAM_ERROR_BAD_ARGUMENT;
        // Emptied before the lookup, so the caller has a valid string even when the node does not
        // exist.
        buffer[0] = '\0';
        auto d = Bus().Node(node);
        if (!d) return CAM_ERROR_BAD_ARGUMENT;
        const std::string text = d->Description();
        // Longer text is cut to leave room for the terminator: 20 characters into a buffer of 8
        // give 7 and a zero, still reported as success.
        const size_t n = std::min(text.size(), size_t(buflen - 1));
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
        return CAM_SUCCESS;
    }

    int CheckLink() override { return dev_ && dev_->LinkUp() ? CAM_SUCCESS : CAM_ERROR_NOT_CONNECTED; }

    int SelectCamera(int node) override {
        // Looked up before anything changes, so a bad index keeps the present selection and its
        // stream running.
        auto d = Bus().Node(node);
        if (!d) return CAM_ERROR_BAD_ARGUMENT;
        // Choosing the same node again also stops its stream; the caller has to start it anew.
        if (started_ && dev_) dev_->StopStream();
        started_ = false;
        dev_ = d;
        node_ = node;
        return CAM_SUCCESS;
    }

    int InitCamera(int) override {
        if (!dev_) return CAM_ERROR_NOT_INITIALIZED;
        return dev_->Present() ? CAM_SUCCESS : CAM_ERROR_NOT_CONNECTED;
    }

    int GetCameraUniqueID(uint32_t* low, uint32_t* high) override {
        *low = *high = 0;
        if (!dev_) return CAM_ERROR_NOT_INITIALIZED;
        dev_->UniqueId(low, high);
        return CAM_SUCCESS;
    }
    int Node() const override { return node_; }

    c1394::FeatureInfo GetFeature(int f) override { return dev_ ? dev_->GetFeatureInfo(f) : c1394::FeatureInfo{}; }
    int SetFeatureAuto(int f, bool on) override { return dev_ ? dev_->SetFeatureAuto(f, on) : CAM_ERROR_NOT_INITIALIZED; }
    int SetFeatureValue(int f, uint16_t a, uint16_t b) override {
        return dev_ ? dev_->SetFeatureValue(f, a, b) : CAM_ERROR_NOT_INITIALIZED;
    }
    int GetFeatureValue(int f, uint16_t* a, uint16_t* b, bool* autoOn) override {
        *a = *b = 0;
        *autoOn = false;
        return dev_ ? dev_->GetFeatureValue(f, a, b, autoOn) : CAM_ERROR_NOT_INITIALIZED;
    }

    int SetVideoFormat(uint32_t f) override { return dev_ ? dev_->SetVideoFormat(f) : CAM_ERROR_NOT_INITIALIZED; }
    int SetVideoMode(uint32_t m) override { return dev_ ? dev_->SetVideoMode(m) : CAM_ERROR_NOT_INITIALIZED; }
    int SetVideoFrameRate(uint32_t r) override { return dev_ ? dev_->SetVideoFrameRate(r) : CAM_ERROR_NOT_INITIALIZED; }
    int VideoFormat() const override { return dev_ ? dev_->Format() : 0; }
    int VideoMode() const override { return dev_ ? dev_->Mode() : 0; }
    int VideoFrameRate() const override { return dev_ ? dev_->Rate() : 0; }

    int StartImageAcquisition() override {
        if (!dev_) return CAM_ERROR_NOT_INITIALIZED;
        const int r = dev_->StartStream();
        // A failed start is not recorded, so the destructor will not stop a stream this port never
        // got.
        if (r == CAM_SUCCESS) started_ = true;
        return r;
    }
    int StopImageAcquisition() override {
        if (!dev_) return CAM_ERROR_NOT_INITIALIZED;
        // Cleared whatever StopStream() returns, so the destructor does not stop the device a
        // second time.
        started_ = false;
        return dev_->StopStream();
    }
    // The event belongs to the selected device, so it has to be fetched again after
    // SelectCamera(). The idle one lives only as long as this port.
    zos::Event* GetFrameEvent() override { return dev_ ? dev_->FrameEvent() : &idle_; }
    int AcquireImageEx(int, int* dropped) override {
        if (dropped) *dropped = 0;
        return dev_ ? dev_->Acquire(dropped) : CAM_ERROR_NOT_INITIALIZED;
    }
    unsigned char* GetRawData(uint32_t* length) override {
        if (!dev_) {
            if (length) *length = 0;
            return nullptr;
        }
        return dev_->RawData(length);
    }

    int ReadQuadlet(uint32_t address, uint32_t* value) override {
        return dev_ ? dev_->Read(address, value) : CAM_ERROR_NOT_INITIALIZED;
    }
    int WriteQuadlet(uint32_t address, uint32_t value) override {
        return dev_ ? dev_->Write(address, value) : CAM_ERROR_NOT_INITIALIZED;
    }

private:
    // Shared with the bus: a device that is removed or cleared while selected stays valid here,
    // and InitCamera() then finds out through Present().
    std::shared_ptr<SimDeviceImpl> dev_;
    // The index at the time of selection; it is not updated when Remove() shifts the nodes.
    int node_ = -1;
    bool started_ = false;
    zos::Event idle_{false, false};  // handed out before a node is selected; never set
};

class SimBackend : public c1394::Backend {
public:
    std::unique_ptr<c1394::Port> OpenPort() override { return std::make_unique<SimPort>(); }
};

SimBackend simBackend;
std::atomic<c1394::Backend*> currentBackend{&simBackend};

}  // namespace
}  // namespace sim1394

namespace c1394 {
// Null brings back the simulated bus, so CurrentBackend() always has something to return. Only the
// pointer is stored: the caller keeps ownership, and the backend must outlive its use here.
void SetBackend(Backend* b) { sim1394::currentBackend.store(b ? b : &sim1394::simBackend); }
Backend& CurrentBackend() { return *sim1394::currentBackend.load(); }
}  // namespace c1394
