#include "sim/tarn_kb/tarn_kb_emulator.h"

#include <cstring>

#include "platform/base/clock.h"

namespace sim {

namespace {

constexpr size_t kMaxBlock = 16384;

std::vector<BYTE> DefaultLedBlock() {
    std::vector<BYTE> b(128, 0);
    b[9] = 0;   // per-key colour off
    b[10] = 1;  // effect mode
    b[24] = 3;  // sleep code
    b[126] = 0x5A;
    b[127] = 0xA5;
    return b;
}

}  // namespace

std::vector<BYTE> TarnKbEmulator::VendorDescriptor(int protocol, bool screen) {
    std::vector<BYTE> d = {// consumer control, report 3: one 16-bit usage
                           0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03, 0x15, 0x00, 0x26, 0xFF, 0x03,
                           0x19, 0x00, 0x2A, 0xFF, 0x03, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00, 0xC0};
    const BYTE id = protocol == 24 ? 6 : 9;
    const BYTE page = protocol == 24 ? 0x00 : 0x02;
    const BYTE usage = (protocol != 24 && screen) ? 2 : 1;
    const std::vector<BYTE> cmd = {0x06, page, 0xFF, 0x09, usage, 0xA1, 0x01, 0x85, id,   0x15, 0x00, 0x26,
                                   0xFF, 0x00, 0x75, 0x08, 0x96,  0x07, 0x02, 0x09, 0x01, 0xB1, 0x02};
    d.insert(d.end(), cmd.begin(), cmd.end());
    if (screen) {
        // the 8-byte acknowledgements of screen data
        const std::vector<BYTE> in = {0x95, 0x07, 0x09, 0x02, 0x81, 0x02};
        d.insert(d.end(), in.begin(), in.end());
    }
    d.push_back(0xC0);
    return d;
}

TarnKbEmulator::TarnKbEmulator(const Config& cfg)
    : SimInterface(cfg.vid, cfg.pid, cfg.version, VendorDescriptor(cfg.protocol, cfg.screen)), cfg_(cfg) {
    ResetToDefaults();
    resets_ = 0;
}

TarnKbEmulator::~TarnKbEmulator() { JoinDelayed(); }

void TarnKbEmulator::JoinDelayed() {
    std::vector<std::thread> ts;
    {
        std::lock_guard<std::mutex> g(threadsMu_);
        ts.swap(delayed_);
    }
    for (auto& t : ts) t.join();
}

void TarnKbEmulator::ResetToDefaults() {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& m : matrix_) m.data.assign(144 * 4, 0);
    macro_.data.clear();
    for (auto& gr : groups_) gr.data.assign(378, 0);
    colorTable_.data.assign(512, 0);
    led_.data = DefaultLedBlock();
    ++resets_;
}

TarnKbEmulator::Block* TarnKbEmulator::BlockFor(BYTE cmd, BYTE sub) {
    switch (cmd & 0x7F) {
        case 0x03:
            return sub < 4 ? &matrix_[sub] : nullptr;
        case 0x04:
            return &led_;
        case 0x05:
            return &macro_;
        case 0x06:
            return sub < groups_.size() ? &groups_[sub] : nullptr;
        case 0x08:
            return &real1_;
        case 0x0A:
            return &colorTable_;
        case 0x0B:
            return &sys_;
        case 0x0D:
            return &gif_;
        case 0x0E:
            return &real2_;
        default:
            return nullptr;
    }
}

bool TarnKbEmulator::TakeAnswerFault(int* delayMs) {
    *delayMs = 0;
    int n;
    {
        std::lock_guard<std::mutex> g(mu_);
        n = ++answers_;
    }
    if (faults_.dropAnswer && n == faults_.dropAnswer) return false;
    if (faults_.delayAnswer && n == faults_.delayAnswer) *delayMs = faults_.delayMs;
    return true;
}

void TarnKbEmulator::SendAck(BYTE status, BYTE packet) {
    if (!cfg_.screen) return;  // only the screen models send input reports
    int delay = 0;
    if (!TakeAnswerFault(&delay)) return;
    BYTE ack[8] = {ReportId(), 0x0A, 0x06, status, packet, 0, 0, 0};
    if (delay > 0) {
        std::lock_guard<std::mutex> g(threadsMu_);
        delayed_.emplace_back([this, delay, a = std::vector<BYTE>(ack, ack + 8)]() {
            base::SleepMs(delay);
            rec_.Add(SimRecord::Input, a.data(), a.size());
            EmitInput(a.data(), a.size());
        });
        return;
    }
    rec_.Add(SimRecord::Input, ack, sizeof ack);
    EmitInput(ack, sizeof ack);
}

void TarnKbEmulator::Answer(const BYTE* req) {
    const BYTE cmd = req[1], sub = req[2], index = req[5];
    size_t len = (size_t)req[6] | ((size_t)req[7] << 8);
    if (len > kPackage) len = kPackage;
    std::vector<BYTE> a(kReportLen, 0);
    std::memcpy(a.data(), req, 8);
    a[6] = (BYTE)len;
    a[7] = (BYTE)(len >> 8);
    if (cmd == 0x82 && sub == 1) {
        std::memcpy(&a[8], cfg_.code, 6);
    } else if (cmd == 0x87 && sub == 2) {
        a[8] = cfg_.powerLevel;
        a[9] = cfg_.powerState;
    } else if (Block* b = BlockFor(cmd, sub)) {
        size_t off = (size_t)index * kPackage;
        for (size_t i = 0; i < len && off + i < b->data.size(); ++i) a[8 + i] = b->data[off + i];
    }
    answer_ = std::move(a);
}

hid::HidError TarnKbEmulator::OnSetFeature(const BYTE* data, size_t length) {
    rec_.Add(SimRecord::SetFeature, data, length);
    int n;
    {
        std::lock_guard<std::mutex> g(mu_);
        n = ++reports_;
    }
    if (faults_.unplugAtPacket && n >= faults_.unplugAtPacket) {
        Unplug();
        return hid::HidError::NotConnected;
    }
    if (length != kReportLen || data[0] != ReportId()) return hid::HidError::IoError;
    const BYTE cmd = data[1], sub = data[2];
    size_t len = (size_t)data[6] | ((size_t)data[7] << 8);
    if (len > kPackage) return hid::HidError::IoError;

    if (cmd & 0x80) {
        std::lock_guard<std::mutex> g(mu_);
        Answer(data);
        return hid::HidError::Ok;
    }
    if (cmd == 0x11) {
        ResetToDefaults();
        return hid::HidError::Ok;
    }
    if (cmd == 0x0C) {  // one screen page
        BYTE status, packet = data[4];
        {
            std::lock_guard<std::mutex> g(mu_);
            int page = ++pages_;
            bool reject = faults_.rejectPages < 0 || page <= faults_.rejectPages;
            status = reject ? 0 : 1;
            if (faults_.wrongPacketAt && page == faults_.wrongPacketAt) packet = (BYTE)(packet + 1);
            if (!reject && packet == data[4]) {
                size_t frame = data[3];
                if (screen_.size() <= frame) screen_.resize(frame + 1);
                screen_[frame].insert(screen_[frame].end(), data + 8, data + 8 + len);
            }
        }
        SendAck(status, packet);
        return hid::HidError::Ok;
    }
    {
        std::lock_guard<std::mutex> g(mu_);
        Block* b = BlockFor(cmd, sub);
        if (!b) return hid::HidError::IoError;
        size_t off = (size_t)data[5] * kPackage;
        if (off + len > kMaxBlock) return hid::HidError::IoError;
        if (data[5] == 0 && b != &led_ && (cmd & 0x7F) != 0x03 && (cmd & 0x7F) != 0x06 && (cmd & 0x7F) != 0x0A)
            b->data.clear();  // a new variable-length block starts with its first package
        if (b->data.size() < off + len) b->data.resize(off + len, 0);
        std::memcpy(b->data.data() + off, data + 8, len);
    }
    if (cmd == 0x0D) SendAck(1, data[4]);
    return hid::HidError::Ok;
}

hid::HidError TarnKbEmulator::OnGetFeature(BYTE* buffer, size_t length) {
    if (length != kReportLen || buffer[0] != ReportId()) {
        rec_.Add(SimRecord::GetFeature, buffer, length);
        return hid::HidError::IoError;
    }
    int delay = 0;
    if (!TakeAnswerFault(&delay)) {
        {
            std::lock_guard<std::mutex> g(mu_);
            answer_.clear();  // this answer is lost
        }
        rec_.Add(SimRecord::GetFeature, buffer, length);
        return hid::HidError::IoError;
    }
    if (delay > 0) base::SleepMs(delay);
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!answer_.empty()) std::memcpy(buffer, answer_.data(), kReportLen);
        answer_.clear();
    }
    buffer[0] = ReportId();
    rec_.Add(SimRecord::GetFeature, buffer, length);
    return hid::HidError::Ok;
}

#define TARN_COPY(member)               \
    std::lock_guard<std::mutex> g(mu_); \
    return member.data

std::vector<BYTE> TarnKbEmulator::Matrix(int layer) const {
    std::lock_guard<std::mutex> g(mu_);
    return layer >= 0 && layer < 4 ? matrix_[layer].data : std::vector<BYTE>();
}
std::vector<BYTE> TarnKbEmulator::Macro() const { TARN_COPY(macro_); }
std::vector<BYTE> TarnKbEmulator::LedBlock() const { TARN_COPY(led_); }
std::vector<BYTE> TarnKbEmulator::ColorGroup(int group) const {
    std::lock_guard<std::mutex> g(mu_);
    return group >= 0 && group < (int)groups_.size() ? groups_[group].data : std::vector<BYTE>();
}
std::vector<BYTE> TarnKbEmulator::ColorTable() const { TARN_COPY(colorTable_); }
std::vector<BYTE> TarnKbEmulator::RealFrame(int stream) const {
    std::lock_guard<std::mutex> g(mu_);
    return stream == 2 ? real2_.data : real1_.data;
}
std::vector<BYTE> TarnKbEmulator::SysValues() const { TARN_COPY(sys_); }
std::vector<BYTE> TarnKbEmulator::GifParam() const { TARN_COPY(gif_); }
std::vector<BYTE> TarnKbEmulator::ScreenFrame(int frame) const {
    std::lock_guard<std::mutex> g(mu_);
    return frame >= 0 && frame < (int)screen_.size() ? screen_[frame] : std::vector<BYTE>();
}
#undef TARN_COPY

int TarnKbEmulator::ResetCount() const {
    std::lock_guard<std::mutex> g(mu_);
    return resets_;
}

void TarnKbEmulator::SetLedBlock(const std::vector<BYTE>& block) {
    std::lock_guard<std::mutex> g(mu_);
    led_.data = block;
}

void TarnKbEmulator::SetPower(BYTE level, BYTE state) {
    std::lock_guard<std::mutex> g(mu_);
    cfg_.powerLevel = level;
    cfg_.powerState = state;
}

}  // namespace sim
