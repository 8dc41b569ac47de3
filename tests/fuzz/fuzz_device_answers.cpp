// Fuzz target: the devices' answers. A scripted HID backend stands for the device: every request
// the driver makes (a write, a feature report set or got) takes the next record of the input,
// [n][n bytes]. A get answers with those bytes after the report id (the rest zero); a write or a
// set hands them to the readers as input reports of the family's length (the last one padded),
// which the family's reader thread (or a raw read of the driver) takes. Once the records are used
// up every call fails as with a device that is gone. The first byte picks the sample device
// (Alder 104 and Birch 104S: Tarn keyboards without and with a screen, Cedar 104F: Fenn, Elm
// 104R: Moss receiver, Gale M25: Tarn mouse, Fir 104C: combo receiver, Dune 104W: the dual-mode
// keyboard on its cable as a Tarn keyboard and through its own receiver as a Moss device), the
// second the operation
// (a read of each block, the code, power, online state, a whole apply, the screen transfer), the
// third its argument. Time is virtual, so the drivers' waits and pauses cost nothing.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/devdefs.h"
#include "core/devlist.h"
#include "core/hid_dev.h"
#include "core/kbdefs.h"
#include "core/macro.h"
#include "core/profile.h"
#include "device/combo/combo_service.h"
#include "device/combo/dev_combo_film.h"
#include "device/fenn/dev_fenn_kb.h"
#include "device/moss/dev_moss.h"
#include "device/tarn_kb/dev_tarn_kb.h"
#include "device/tarn_ms/dev_tarn_ms.h"
#include "platform/base/clock.h"
#include "platform/base/msgbox.h"
#include "platform/hid/hid.h"

namespace {

void Need(bool ok) {
    if (!ok) abort();
}

// The device's side: the records of one input, shared by every handle opened on it.
struct Script {
    std::mutex mu;
    std::condition_variable cv;
    const uint8_t* at = nullptr;
    const uint8_t* end = nullptr;
    size_t inputLen = 8;                    // the family's input report length
    std::deque<std::vector<BYTE>> pending;  // input reports handed to the readers

    // The next record, or false when they are used up.
    bool Next(std::vector<BYTE>* out) {
        if (at >= end) return false;
        const size_t n = std::min<size_t>(*at, (size_t)(end - at - 1));
        out->assign(at + 1, at + 1 + n);
        at += 1 + n;
        return true;
    }
    bool Gone() const { return at >= end && pending.empty(); }
};

Script gScript;

class ScriptedDevice final : public hid::HidDevice {
public:
    hid::HidError Write(const BYTE* data, size_t length) override { return Request(data, length); }
    hid::HidError SetFeature(const BYTE* data, size_t length) override { return Request(data, length); }
    hid::HidError GetFeature(BYTE* buffer, size_t length) override {
        if (!buffer || length == 0) return hid::HidError::InvalidArgument;
        std::lock_guard<std::mutex> g(gScript.mu);
        std::vector<BYTE> r;
        if (closed_ || !gScript.Next(&r)) return hid::HidError::NotConnected;
        std::memset(buffer + 1, 0, length - 1);
        if (!r.empty()) std::memcpy(buffer + 1, r.data(), std::min(r.size(), length - 1));
        return hid::HidError::Ok;
    }
    hid::HidError Read(BYTE* buffer, size_t length, DWORD timeoutMs, size_t* got) override {
        if (got) *got = 0;
        if (!buffer || length == 0) return hid::HidError::InvalidArgument;
        std::unique_lock<std::mutex> g(gScript.mu);
        // A raw read with a time-out finds what the last request released or nothing; a reader
        // thread waits for the next request.
        if (timeoutMs != base::INFINITE && gScript.pending.empty() && !gScript.Gone() && !cancelled_ && !closed_)
            return hid::HidError::Timeout;
        gScript.cv.wait(g, [&] { return cancelled_ || closed_ || !gScript.pending.empty() || gScript.Gone(); });
        if (cancelled_ || closed_) return hid::HidError::Cancelled;
        if (gScript.pending.empty()) return hid::HidError::NotConnected;
        const std::vector<BYTE> r = std::move(gScript.pending.front());
        gScript.pending.pop_front();
        const size_t n = std::min(r.size(), length);
        std::memcpy(buffer, r.data(), n);
        if (got) *got = n;
        return hid::HidError::Ok;
    }
    void CancelRead() override {
        std::lock_guard<std::mutex> g(gScript.mu);
        cancelled_ = true;
        gScript.cv.notify_all();
    }
    void ResetCancel() override {
        std::lock_guard<std::mutex> g(gScript.mu);
        cancelled_ = false;
    }
    hid::HidError GetAttributes(hid::HidAttributes* out) override {
        if (out) *out = hid::HidAttributes{0x1209, 0x0001, 0x0106};
        return hid::HidError::Ok;
    }
    void Close() override {
        std::lock_guard<std::mutex> g(gScript.mu);
        closed_ = true;
        gScript.cv.notify_all();
    }

private:
    hid::HidError Request(const BYTE* data, size_t length) {
        if (!data || length == 0) return hid::HidError::InvalidArgument;
        std::lock_guard<std::mutex> g(gScript.mu);
        std::vector<BYTE> r;
        if (closed_ || !gScript.Next(&r)) return hid::HidError::NotConnected;
        for (size_t i = 0; i < r.size(); i += gScript.inputLen) {
            std::vector<BYTE> report(gScript.inputLen, 0);
            std::memcpy(report.data(), r.data() + i, std::min(gScript.inputLen, r.size() - i));
            gScript.pending.push_back(std::move(report));
        }
        gScript.cv.notify_all();
        return hid::HidError::Ok;
    }
    bool cancelled_ = false, closed_ = false;
};

class ScriptedBackend final : public hid::HidBackend {
public:
    const char* Name() const override { return "fuzz"; }
    std::vector<hid::HidDeviceInfo> Enumerate() override { return {}; }
    hid::HidError Open(const std::string&, std::shared_ptr<hid::HidDevice>* out) override {
        *out = std::make_shared<ScriptedDevice>();
        return hid::HidError::Ok;
    }
    std::unique_ptr<hid::HidMonitor> StartMonitor(hid::HidNoticeFn) override { return nullptr; }
};

constexpr const char* kPath = "/dev/hidraw-fuzz&col01";

ST_DEV* Sample(const char* name) {
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->szName == name) return d;
    abort();
}

// Once: the sample definitions, the backend, the virtual clock, quiet boxes and a macro root.
void Setup() {
    static const bool done = [] {
        const char* src = std::getenv("QUILL_SOURCE_DIR");
        const std::string dir = src ? src : QUILL_FUZZ_SOURCE_DIR;
        base::SetMessageSink([](const base::MessageRequest&) { return IDOK; });
        scan_ini_folder(dir + "/data/Dev/kb", &ReadDeviceIni, 1);
        scan_ini_folder(dir + "/data/Dev/ms", &ReadDeviceIni, 0);
        for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
            if (d->nDevType == DEV_TYPE_KEYBOARD) ReadKeyboardIni(kb_ini_path(d), d);
        static ScriptedBackend backend;
        hid::SetBackend(&backend);
        static base::VirtualClock clock;
        clock.SetGraceMs(5);
        base::SetClock(&clock);
        Need(create_macro_root() != 0);
        gVar.GoWithNoDev = 0;
        return true;
    }();
    (void)done;
}

// The operations every family has, on the generic device interface.
void Operate(CHidDev& dev, ST_DEV* rec, BYTE op, BYTE arg) {
    static BYTE buffer[8192];
    const int32_t length = 1 + (int32_t)arg * 16;
    BYTE level = 0, charging = 0, online = 0;
    switch (op % 14) {
        case 0:
            dev.GetMatrix(arg & 3, buffer, length);
            break;
        case 1:
            dev.GetMacro(buffer, length);
            break;
        case 2:
            dev.GetLED(buffer, length);
            break;
        case 3:
            dev.GetGame(arg & 7, buffer, length);
            break;
        case 4:
            dev.GetLedRgbTab(buffer, length);
            break;
        case 5:
            if (dev.ReadPower(&level, &charging)) Need(charging <= 1);
            break;
        case 6:
            dev.SyncCfg();
            break;
        case 7:
            dev.CheckOnline();
            dev.GetOnline(&online);
            break;
        case 8:
            dev.GetOnBoard(&level);
            break;
        case 9:
            dev.SetLedMode(arg % 4 == 3 ? -1 : arg % 4);
            break;
        case 10: {
            std::memset(buffer, arg, (size_t)length);
            dev.SetLED(buffer, length);
            break;
        }
        case 11: {
            ST_PROFILE profile;
            make_profile(&profile, "Fuzz", rec);
            profile.dwChangedLayers = 0xFF;
            dev.ApplySetting(&profile, nullptr, 0, arg, 0);
            break;
        }
        case 12:
            dev.SetGIFParam(0, arg, 100, arg >> 6);
            break;
        case 13: {
            std::memset(buffer, 0x5A, 1100);
            dev.AccessData_Page(buffer, 1100 - arg, 0, nullptr);
            break;
        }
    }
}

void RunTarnKb(ST_DEV* rec, bool screen, BYTE op, BYTE arg) {
    CDevTarnKB dev(rec);
    rec->bShowScreen = screen ? 1 : 0;
    dev.nMatrixLen = dev.nLedIndexLimit = rec->pVar->MatrixLen;
    Need(hid::HidOpen(kPath, &dev.m_hDev) == hid::HidError::Ok);
    dev.StartService(nullptr);
    if (op % 15 == 14) {
        BYTE code[6];
        dev.GetPassword(code, dev.m_hDev);
    } else {
        Operate(dev, rec, op, arg);
    }
    dev.StopService();
}

void RunFenn(ST_DEV* rec, BYTE op, BYTE arg) {
    CDevFennKB dev(rec);
    Need(hid::HidOpen(kPath, &dev.m_hMain) == hid::HidError::Ok);
    Need(hid::HidOpen(kPath, &dev.m_hCmd) == hid::HidError::Ok);
    dev.m_hDev = dev.m_hMain;
    static BYTE block[4096];
    switch (op % 17) {
        case 14: {
            BYTE code[6];
            dev.GetPassword(code, dev.m_hCmd);
            break;
        }
        case 15:
            dev.GetProfileBlock(block);
            break;
        case 16:
            dev.GetKeyMatrix(block);
            break;
        default:
            Operate(dev, rec, op, arg);
            break;
    }
}

void RunMoss(ST_DEV* rec, BYTE op, BYTE arg) {
    CDevMoss dev(rec);
    Need(hid::HidOpen(kPath, &dev.m_hDev) == hid::HidError::Ok);
    // Bit 7 of the argument: before the reader thread, on the raw handle.
    if (!(arg & 0x80)) dev.StartService(nullptr);
    Operate(dev, rec, op, arg);
    dev.StopService();
}

void RunTarnMs(ST_DEV* rec, BYTE op, BYTE arg) {
    CDevTarnMS dev(rec);
    Need(hid::HidOpen(kPath, &dev.m_hDev) == hid::HidError::Ok);
    if (!(arg & 0x80)) dev.StartService(nullptr);
    if (op % 15 == 14) {
        BYTE code[6];
        dev.GetPassword(dev.m_hDev, code);
    } else {
        Operate(dev, rec, op, arg);
    }
    dev.StopService();
}

void RunCombo(ST_DEV* rec, BYTE op, BYTE arg) {
    static ST_COMBO* combo = [] {
        ST_COMBO* c = add_combo_record();
        Need(c != nullptr);
        c->szPath = kPath;
        return c;
    }();
    combo->pKB = rec;
    CDevComboFilm dev(rec);
    dev.SetPath(kPath);
    Need(hid::HidOpen(kPath, &dev.m_hDev) == hid::HidError::Ok);
    dev.StartService(nullptr);
    StartComboService(combo);
    Operate(dev, rec, op, arg);
    StopComboServices();
    dev.StopService();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    Setup();
    const int family = data[0] % 8;
    {
        std::lock_guard<std::mutex> g(gScript.mu);
        gScript.at = data + 3;
        gScript.end = data + size;
        gScript.pending.clear();
        gScript.inputLen = family == 3 || family == 5 || family == 7 ? MOSS_REPORT_LEN : TARN_ACK_LEN;
    }
    switch (family) {
        case 0:
            RunTarnKb(Sample("Alder 104"), false, data[1], data[2]);
            break;
        case 1:
            RunTarnKb(Sample("Birch 104S"), true, data[1], data[2]);
            break;
        case 2:
            RunFenn(Sample("Cedar 104F"), data[1], data[2]);
            break;
        case 3:
            RunMoss(Sample("Elm 104R"), data[1], data[2]);
            break;
        case 4:
            RunTarnMs(Sample("Gale M25"), data[1], data[2]);
            break;
        case 5:
            RunCombo(Sample("Fir 104C"), data[1], data[2]);
            break;
        case 6:
            RunTarnKb(Sample("Dune 104W"), false, data[1], data[2]);
            break;
        case 7:
            RunMoss(Sample("Dune 104W"), data[1], data[2]);
            break;
    }
    std::lock_guard<std::mutex> g(gScript.mu);
    gScript.at = gScript.end = nullptr;
    gScript.pending.clear();
    return 0;
}
