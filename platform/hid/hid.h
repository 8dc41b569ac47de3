// The HID layer: enumeration of HID top-level collections, opened collections with output and
// input reports, feature reports, and hot-plug notices, behind one backend interface with two
// implementations (hidraw on libudev, and the in-process simulated host for tests and demos).
//
// Callers hold collections through small integer handles (HidHandle), as the device classes keep
// a device handle in m_hDev. Handle 0 is "none".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace hid {

enum class HidError : int {
    Ok = 0,
    NotConnected,     // the device is gone (ENODEV, EIO, EPIPE), or the handle is not open
    AccessDenied,     // the node exists but may not be opened (EACCES, EPERM)
    Timeout,          // no input report within the time-out
    Cancelled,        // the read was cancelled (HidCancelRead, or the handle was closed)
    InvalidArgument,  // no buffer, a zero length, or a path this backend does not know
    IoError,          // any other failure of the device call
};
const char* HidErrorName(HidError e);

using HidHandle = intptr_t;

// One top-level collection, as the platform's HID capabilities describe it.
struct HidDeviceInfo {
    std::string path;  // distinct and stable per collection: "<node>&col<NN>"
    WORD vid = 0;
    WORD pid = 0;
    WORD version = 0;  // the device's release number (bcdDevice)
    WORD usagePage = 0;
    WORD usage = 0;
    UINT inputLen = 0;  // largest input report of the collection, report-id byte included; 0: none
    UINT outputLen = 0;
    UINT featureLen = 0;
    BYTE reportId = 0;  // report id of the first capability (feature, input, output order); 0: none
};

struct HidAttributes {
    WORD vid = 0;
    WORD pid = 0;
    WORD version = 0;
};

// One opened collection. Buffers carry the report id in byte 0 (0 for a device without numbered
// reports), as the platform's report calls do.
class HidDevice {
public:
    virtual ~HidDevice() = default;
    virtual HidError Write(const BYTE* data, size_t length) = 0;
    // The next input report of this collection (this handle's own copy). At most length bytes are
    // copied; *got receives the count. timeoutMs base::INFINITE waits without limit.
    virtual HidError Read(BYTE* buffer, size_t length, DWORD timeoutMs, size_t* got) = 0;
    // Ends the reads waiting at this moment with Cancelled, and every later read at once, until
    // ResetCancel or Close: a cancel is never lost between a reader's stop check and its read.
    virtual void CancelRead() = 0;
    virtual void ResetCancel() = 0;
    // Reads waiting for a report on this handle at this moment (tests wait on it).
    virtual int ReadsWaiting() { return 0; }
    virtual HidError SetFeature(const BYTE* data, size_t length) = 0;
    // buffer[0] names the report id; the whole length is filled (past the device's answer with 0).
    virtual HidError GetFeature(BYTE* buffer, size_t length) = 0;
    virtual HidError GetAttributes(HidAttributes* out) = 0;
    // Ends every read with Cancelled and releases the device; later calls fail with NotConnected.
    virtual void Close() = 0;
};

struct HidNotice {
    bool arrival = false;  // false: removal
    std::string path;      // a collection path of the node ("<node>&col01" for the first)
    WORD vid = 0;
    WORD pid = 0;
};
using HidNoticeFn = std::function<void(const HidNotice&)>;

// Delivers notices on its own thread until destroyed.
class HidMonitor {
public:
    virtual ~HidMonitor() = default;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;
    virtual const char* Name() const = 0;
    // Every top-level collection of every HID node present, in a stable order.
    virtual std::vector<HidDeviceInfo> Enumerate() = 0;
    virtual HidError Open(const std::string& path, std::shared_ptr<HidDevice>* out) = 0;
    virtual std::unique_ptr<HidMonitor> StartMonitor(HidNoticeFn notify) = 0;
};

// The process's backend: chosen at first use, the simulated host when QUILL_HID=sim (its devices
// loaded from the scenario file named by QUILL_SIM through the registered loader), hidraw otherwise.
HidBackend& GetBackend();
// Installs a backend for the whole process (tests); nullptr returns to the default choice.
void SetBackend(HidBackend* backend);
// True when QUILL_HID asks for the simulated host.
bool SimRequested();

// --- Handle interface over the process's backend ---
//
// Every report the program sets, gets, writes or reads passes HidTransfer, whatever the backend:
// the traffic taps and the trace see it there. QUILL_HID_TRACE=1 writes one line per report to
// standard error: "hid <set|get|write|read> <handle> <path> <length>: <hex bytes>", with the error
// in parentheses when the call failed. Reads that end without a report (time-out, cancel, a lost
// device) are not reports and are not shown.
std::vector<HidDeviceInfo> HidEnumerate();
HidError HidOpen(const std::string& path, HidHandle* out);
// Closes the handle; a read waiting on it ends with Cancelled. Unknown handles are ignored.
void HidClose(HidHandle h);

enum class HidDirection : int {
    SetFeature,  // host to device, buffer read
    GetFeature,  // buffer[0] names the report, the rest is filled
    Output,      // host to device, buffer read
    Input,       // the next input report into buffer; timeoutMs and got apply
};
const char* HidDirectionName(HidDirection d);  // "set", "get", "write", "read"
HidError HidTransfer(HidDirection dir, HidHandle h, BYTE* buffer, size_t length, DWORD timeoutMs, size_t* got);

// One report as it passed HidTransfer: the bytes sent, or the bytes answered or read (for a failed
// get, the request).
struct HidTraffic {
    HidDirection dir;
    HidHandle handle;
    const std::string& path;
    const BYTE* data;
    size_t length;
    HidError result;
};
using HidTrafficFn = std::function<void(const HidTraffic&)>;
// Taps see every report of every thread, on that thread. A tap must not call the HID layer; its
// removal waits for the calls of it that are running. Returns the tap's id.
int HidAddTrafficTap(HidTrafficFn fn);
void HidRemoveTrafficTap(int id);
// True when QUILL_HID_TRACE asks for the trace. The variable is read once, at the first report.
bool HidTraceRequested();
// The next report reads QUILL_HID_TRACE again (tests that change it).
void HidRereadTraceSetting();

HidError HidWrite(HidHandle h, const BYTE* data, size_t length);
HidError HidRead(HidHandle h, BYTE* buffer, size_t length, DWORD timeoutMs, size_t* got);
// A cancel stays in force until HidResetCancel or HidClose (see HidDevice::CancelRead).
void HidCancelRead(HidHandle h);
// Reads waiting on the handle at this moment; 0 for an unknown handle.
int HidReadsWaiting(HidHandle h);
void HidResetCancel(HidHandle h);
HidError HidSetFeature(HidHandle h, const BYTE* data, size_t length);
HidError HidGetFeature(HidHandle h, BYTE* buffer, size_t length);
HidError HidGetAttributes(HidHandle h, HidAttributes* out);
// The path a handle was opened with ("" for an unknown handle).
std::string HidHandlePath(HidHandle h);
// Wraps an already opened device in a handle (used by backends' tests and the sim host).
HidHandle HidAdoptDevice(std::shared_ptr<HidDevice> dev, const std::string& path);

// Splits "<node>&col<NN>" into the node and the 1-based collection number; a path without the
// suffix names collection 1. false when the suffix is malformed.
bool SplitCollectionPath(const std::string& path, std::string* node, int* collection);
std::string MakeCollectionPath(const std::string& node, int collection);

}  // namespace hid
