// HID discovery and hot-plug: the table of every HID interface present (HidTable), the wired walk
// over the device registry (FindOurDevice), the receivers and their watcher threads, the combo
// receivers, the removal check of a device (clear_dev_by_path) and the hot-plug notices for the
// main window. The code lies in discovery_table.cpp (the table and the wired walk),
// discovery_receivers.cpp (receivers and watchers) and hid_notices.cpp (hot-plug notices).
//
// Everything here runs on the UI thread except the watcher threads; a watcher hands its device to
// the registry through CDeviceOwner::RunOnUiThread, so the registry keeps one writer.
//
// Discovery knows the protocol families only through their descriptors (ST_FAMILY), one at the
// end of each family's folder, listed in discovery_families.cpp. It holds no family's protocol
// numbers or bytes of its own. A descriptor whose factory is null belongs to a family whose
// device class is not part of the program: discovery then logs that it cannot serve that record
// or interface and leaves it alone.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/devlist.h"
#include "core/hid_dev.h"
#include "core/message_ids.h"
#include "device/owner.h"
#include "platform/base/types.h"
#include "platform/hid/hid.h"
#include "platform/ui/messages.h"

// ---------------------------------------------------------------------------------------------
// Messages and numbers

// WM_NEW_WIRELESS, WM_COMBO_MEMBER and WM_COMBO_PLUGOUT: core/message_ids.h.

// The events of WM_DEVICECHANGE this program handles (wParam).
constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;

constexpr int HID_TABLE_SIZE = 50;
constexpr int WATCHER_TABLE_SIZE = 10;

// ---------------------------------------------------------------------------------------------
// The HID table

// One HID interface (top-level collection).
struct ST_HIDENTRY {
    std::string szDevPath;   // the interface path (at most 259 UTF-16 units); empty = free entry
    uint32_t nReportId = 0;  // report id of the first capability (get_report_id)
    uint32_t nInputLen = 0;  // report lengths, report-id byte included
    uint32_t nOutputLen = 0;
    uint32_t nFeatureLen = 0;
    uint32_t nUsagePage = 0;
    uint32_t nUsage = 0;
    uint32_t nVID = 0;
    uint32_t nPID = 0;
    uint32_t bInUse = 0;  // set by the family that takes the interface
};

// Rebuilt at the start of every FindOurDevice; the filled entries are contiguous from the front.
extern ST_HIDENTRY HidTable[HID_TABLE_SIZE];
// The interfaces of the same run that could not be opened for lack of rights (the node exists,
// its ids come from sysfs, but the user may not open it: the udev rule is missing). Path, VID and
// PID are filled; contiguous from the front like HidTable.
extern ST_HIDENTRY HidDeniedTable[HID_TABLE_SIZE];

void clear_hid_table();
// Fills HidTable (and HidDeniedTable) from the HID backend: one entry per top-level collection
// that can be opened.
void EnumHidDevices();
// Records one enumerated interface: opens it once to prove it can be opened.
void HidFind(const hid::HidDeviceInfo& info);
// The report id of the interface's first capability (feature, input, output), 0 for none. The
// HID layer's descriptor parser walks the capabilities in that order.
uint32_t get_report_id(const hid::HidDeviceInfo& info);
// The first free entry, or null when the table is full.
ST_HIDENTRY* alloc_hid_entry();
// True when an interface with these ids was refused in the last run.
bool hid_access_denied(WORD vid, WORD pid);

// ---------------------------------------------------------------------------------------------
// Families

// What discovery knows of one protocol family. Each family's folder ends in one `extern const`
// descriptor written with designated initialisers; discovery_families.cpp lists them. A receiver
// kind (IsOurWireless, nReceiverKind) carries the type number in bits 16-23 and the family's tag in
// bits 0-15.
struct ST_FAMILY {
    using NewObject = std::shared_ptr<CHidDev> (*)(ST_DEV* record);
    // The receiver exchange on a raw handle, before a device object exists: 1 answered, 0 failed,
    // -2 timed out after the last try.
    using SendCmd = int32_t (*)(intptr_t hDev, BYTE reportId, BYTE cmd, BYTE* buffer, int32_t length,
                                int32_t bLogTimeout, int32_t tries);
    // One input report of a raw handle (timeoutMs -1: no limit): 0 read, -1 error, -2 time-out,
    // -3 gone.
    using GetData = int32_t (*)(intptr_t hDev, BYTE* buffer, int32_t timeoutMs);

    const char* szName = "";  // the family's folder name ("tarn_kb")
    uint32_t nTag = 0;        // the protocol tag of its device objects (HIDDEV_TAG_*)
    // The protocol numbers (Fw of the definitions) it serves; 0 ends the list.
    int32_t nFw[4] = {};

    // The family's device object for a record (the watchers pass no record for a temporary one).
    // Null: the family's device class is not part of the program.
    NewObject pfnNew = nullptr;

    // The wired walk gives a record of this family an object only when the record has no wired ids
    // and Suwnd is on (its devices are reached through their receiver only).
    bool bReceiverOnly = false;
    // With Suwnd: a model of these protocol numbers that has no wired ids but receiver ids gets an
    // object of this family in the wired walk, in place of its own family's; 0 ends the list.
    int32_t nReceiverModelFw[4] = {};
    // With Suwnd: after the receivers, its mouse models without a wired PID get a new object each,
    // announced with WM_NEW_WIRELESS (AddComboFilmDevices).
    bool bAnnounceMouseModels = false;

    // Its receiver interface, recognised among the HID table's entries of a known receiver's ids,
    // and the kind IsOurWireless reports for it. Null: the family has no receiver.
    bool (*pfnIsReceiver)(const ST_HIDENTRY& entry) = nullptr;
    uint32_t nReceiverKind = 0;
    // Whether every operation its receiver needs is there (the receiver is left alone otherwise).
    bool (*pfnReceiverReady)(const ST_FAMILY& self) = nullptr;

    // A receiver served by a watcher thread: one per receiver, given the family, the owner and its
    // slot of the watcher table; it hands the device it identifies to OnNewDongle with nTag.
    void (*pfnWatcher)(const ST_FAMILY& self, CDeviceOwner* owner, int slot) = nullptr;
    const char* szWatcherThread = "";

    // Or a receiver with members (a keyboard and a mouse; the combo receivers, ST_COMBO), served by
    // its own service thread: which members are online (keyboard byte, mouse byte; 1 answered), the
    // 6-byte code of a member (type 1 keyboard, 0 mouse; 1 read), and the start of the service
    // thread (it ends when the receiver goes and is joined by the family's own stop at exit; null:
    // the receiver is left alone).
    int32_t (*pfnMembersOnline)(const ST_FAMILY& self, intptr_t hDev, BYTE* online) = nullptr;
    int32_t (*pfnMemberCode)(const ST_FAMILY& self, intptr_t hDev, int32_t nDevTy, BYTE* code) = nullptr;
    void (*pfnStartReceiver)(ST_COMBO* combo) = nullptr;
    // Ends and joins every service thread of the family's receivers (StopWatcherThreads calls it).
    void (*pfnStopReceivers)() = nullptr;

    // What the family's watcher and receiver questions ask the receiver before a device object
    // exists: the exchange and the input reports on the raw handle, and the 6-byte code and one
    // input report through a temporary object made by pfnNew (1 read, 0 failed).
    SendCmd pfnSendCmd = nullptr;
    GetData pfnGetData = nullptr;
    int32_t (*pfnGetCode)(CHidDev* dev, BYTE* code) = nullptr;
    int32_t (*pfnReadReport)(CHidDev* dev, BYTE* buffer, int32_t length) = nullptr;
};

// True when the family serves definitions of this protocol number.
bool family_serves(const ST_FAMILY& family, int32_t nFw);

// The families discovery asks, in this order (tests install their own descriptors and restore
// the default list). Read and replaced on the UI thread only; a watcher keeps the descriptor it
// was started with.
extern std::vector<const ST_FAMILY*> gDiscoveryFamilies;
// The list as the program ships it (discovery_families.cpp).
std::vector<const ST_FAMILY*> DefaultDiscoveryFamilies();

// The result of a family's FindHIDDevice that accepted no interface: FIND_ACCESS_DENIED when the
// device's plain (media) interface is there but no receiver interface was seen and no code
// mismatch happened (the command interface is present but could not be opened), else 0. Every
// family with a command interface and a media interface decides the same way.
int32_t find_result_without_interface(bool bMedia, bool bReceiver, bool bCodeMismatch);

// Drops the record's device object: its reader thread is stopped and joined now; the object itself
// goes when the last thread that still uses it lets go of it.
void free_dev_object(ST_DEV* record);

// ---------------------------------------------------------------------------------------------
// Discovery

// The wired walk, then the receivers and the combo models. Returns the last record found
// connected, or null; nDevNum (when given) gets the count.
ST_DEV* FindOurDevice(int32_t* nDevNum, CDeviceOwner* owner, int32_t bPrintTable);

// A removal or arrival notice for path (a collection path, or a notice name, see ST_HIDNOTICE):
// 1 when a record's device uses that interface's node (the object is deleted when the device no
// longer answers), 0 otherwise.
int32_t clear_dev_by_path(const std::string& path, CDeviceOwner* owner);

// The receiver kind of an interface (its family's nReceiverKind), 0 when it is not one of ours.
uint32_t IsOurWireless(const ST_HIDENTRY* entry);
void FindOurDevice_Wireless(CDeviceOwner* owner);

// A device identified behind a receiver: gives its record a device object on the receiver handle.
// The record, or null (the handle then still belongs to the caller).
ST_DEV* OnNewDongle(const BYTE* code, WORD vid, WORD pid, CDeviceOwner* owner, intptr_t hDev, int32_t bBT,
                    uint32_t tag);
// WM_USER+89: a member of a combo receiver came online (type 1 keyboard, 0 mouse). Always 0.
int32_t OnNewCombo(CDeviceOwner* owner, ST_COMBO* combo, int32_t nDevTy);
// True when the record is in the service list (a posted record may have gone meanwhile).
bool combo_record_known(const ST_COMBO* combo);
// True when the record's device object is a member opened on this receiver (its path is the
// receiver's).
bool combo_member_on(const ST_COMBO* combo, const ST_DEV* record);
// WM_USER+90: the combo receiver is gone. Always 1.
int32_t OnComboPlugOut(CDeviceOwner* owner, ST_COMBO* combo);
// With Suwnd: protocol-28 mouse models without hardware get a combo object and are announced.
void AddComboFilmDevices(CDeviceOwner* owner);

// The text shown once when every interface of a known device was refused for lack of rights.
std::string access_denied_message();
// Where the udev rule lies beside the program ("" when not found).
std::string udev_rule_path();

// ---------------------------------------------------------------------------------------------
// Receiver watchers

struct ST_WATCHER {
    intptr_t hDev = 0;      // the receiver handle; 0 = free slot
    std::string szDevPath;  // the receiver's interface path
};

// The first free slot (index), or -1.
int alloc_watcher_slot();
// The slot whose path equals path (no regard to case), or -1.
int find_watcher_by_path(const std::string& path);
// A copy of the table (tests and logs).
std::vector<ST_WATCHER> watcher_table_snapshot();
// Ends every watcher (their waits are cancelled) and joins them, and the families' receiver
// service threads. The exit calls it before the registry goes, after the window layer refuses
// cross-thread calls (a watcher may be waiting to hand its device to the UI thread).
void StopWatcherThreads();
// Joins watchers that have ended by themselves (tests wait for a watcher's hand-over with it).
// Returns the number of watchers still running.
int JoinFinishedWatchers();

// What the families' watcher threads use of their slot. A watcher copies its slot when it starts,
// names the handle its reads wait on (the exit's stop cancels reads on it; 0 none), looks at the
// stop flag before each wait, hands the device it identified to the registry, and clears its slot
// as its last act.
ST_WATCHER watcher_slot(int slot);
void set_watcher_cancel(int slot, intptr_t hDev);
bool watcher_stop_asked();
// OnNewDongle on the UI thread (bBT 0); on a record, its device object gets the receiver path and,
// with setOnline, m_bOnline 1. The record or null.
ST_DEV* watcher_hand_over(CDeviceOwner* owner, const BYTE* code, WORD vid, WORD pid, intptr_t hDev, uint32_t tag,
                          const std::string& path, bool setOnline);
void clear_watcher_slot(int slot);
// The owner's window, null without an owner.
HWND owner_window(CDeviceOwner* owner);

// Ends the watchers (StopWatcherThreads) and empties their table.
void reset_watcher_table();
// Tests: empties the tables and the once-only notice flag.
void reset_discovery_state();

// ---------------------------------------------------------------------------------------------
// Hot-plug notices

// One arrival or removal of a HID interface, as WM_DEVICECHANGE carries it to the main window.
struct ST_HIDNOTICE {
    WPARAM nEvent = 0;  // DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE
    WORD nVID = 0;
    WORD nPID = 0;
    std::string szVID;  // "1209": four upper-case hexadecimal digits
    std::string szPID;
    std::string szPath;  // the collection path ("<node>&col01")
    // The interface name in the platform's form: "\\?\HID#VID_1209&PID_0001#<path>".
    std::string szName;
};
ST_HIDNOTICE make_hid_notice(const hid::HidNotice& n);

// Turns the backend's hot-plug notices into WM_DEVICECHANGE posted to the owner window: wParam the
// event, lParam a key under which Take hands out the notice once. At most kKeep notices wait.
class CHidNotices {
public:
    static constexpr size_t kKeep = 64;
    CHidNotices() = default;
    ~CHidNotices() { Stop(); }
    CHidNotices(const CHidNotices&) = delete;
    CHidNotices& operator=(const CHidNotices&) = delete;

    bool Start(HWND hOwner);
    void Stop();
    // The notice posted with this key (removed from the waiting ones). false when unknown.
    bool Take(LPARAM key, ST_HIDNOTICE* out);
    // The notice handler (the backend's monitor thread calls it).
    void Post(const hid::HidNotice& n);

private:
    std::mutex mu_;
    HWND hOwner_ = nullptr;
    LPARAM nextKey_ = 1;
    std::vector<std::pair<LPARAM, ST_HIDNOTICE>> waiting_;
    std::unique_ptr<hid::HidMonitor> monitor_;
};
