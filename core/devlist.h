// The program's own doubly linked list CMyList, and the device registry built on it: CDevList
// (one ST_DEV per device definition, and the current device pCurDev) and CServiceList (one
// ST_COMBO per connected combo receiver), with the look-ups discovery and the windows use.
//
// The UI thread owns the registry; nothing locks it (see ARCHITECTURE.md). The two global lists
// live in devlist.cpp and are destroyed in a fixed order, the service list first, since a combo
// record points into device records; destroy_device_registry does the same explicitly at exit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/devvar.h"
#include "core/hid_dev.h"
#include "platform/base/types.h"

class CSettingDlg;  // the per-device settings window (shell)

// ---------------------------------------------------------------------------------------------
// CMyList

struct MYLIST_NODE {
    void* item;  // first field: the node's item
    MYLIST_NODE* next;
    MYLIST_NODE* prev;
};

class CMyList {
public:
    static constexpr int32_t kOwning = 16;     // removed items are released
    static constexpr int32_t kNotOwning = 17;  // removed items are left alone
    using ItemCallback = void (*)(void* item);

    CMyList() = default;
    virtual ~CMyList();
    CMyList(const CMyList&) = delete;
    CMyList& operator=(const CMyList&) = delete;

    // 1, or 0 when the node cannot be allocated (nothing changes then).
    BOOL AddTail(void* item);
    // Links a node after the node at the 0-based index (the tail: as AddTail). 0 when there is no
    // node at the index (also on an empty list) or no memory.
    BOOL InsertAfter(int index, void* item);
    // Links a node before the node at the index (before the head it becomes the new head).
    // 0 when there is no node at the index or no memory.
    BOOL InsertBefore(int index, void* item);
    // Unlinks the node, gives its item to the callback, releases the item in owning mode, frees
    // the node. A null node does nothing. The node must belong to this list.
    void RemoveNode(MYLIST_NODE* node);
    // Removes every node holding the item.
    void Remove(void* item);
    void RemoveAll();
    // The node at the 0-based index or null; *found (when given) is set to 1 or 0.
    MYLIST_NODE* GetAt(int index, BOOL* found = nullptr) const;
    // The 0-based position of the first node holding the item, or -1.
    int IndexOf(const void* item) const;

    // Owning mode with the C run-time release (items from malloc), and an optional callback.
    void SetOwning(ItemCallback callback) {
        mode = kOwning;
        pfnCallback = callback;
        pfnRelease = &ReleaseWithFree;
    }
    // Owning mode for items made with new T: released with delete.
    template <class T>
    void SetOwningTyped(ItemCallback callback) {
        mode = kOwning;
        pfnCallback = callback;
        pfnRelease = [](void* p) { delete static_cast<T*>(p); };
    }

    // Walk helper: for (ST_DEV* d : list.Items<ST_DEV>()) visits the items from the head and stops
    // at the first node without an item, as every walk of the program does.
    template <class T>
    struct Range {
        struct It {
            MYLIST_NODE* n;
            T* operator*() const { return static_cast<T*>(n->item); }
            It& operator++() {
                n = n->next;
                if (n && !n->item) n = nullptr;
                return *this;
            }
            bool operator!=(const It& o) const { return n != o.n; }
        };
        MYLIST_NODE* first;
        It begin() const { return It{first && first->item ? first : nullptr}; }
        It end() const { return It{nullptr}; }
    };
    template <class T>
    Range<T> Items() const {
        return Range<T>{head};
    }

    int32_t mode = kNotOwning;
    int32_t count = 0;
    ItemCallback pfnCallback = nullptr;
    MYLIST_NODE* head = nullptr;
    MYLIST_NODE* tail = nullptr;
    // How an owned item is released (std::free unless SetOwningTyped chose delete).
    void (*pfnRelease)(void*) = &ReleaseWithFree;

private:
    static void ReleaseWithFree(void* p);
    BOOL LinkAfter(MYLIST_NODE* at, void* item);
};

// The macro time line's operations on its global action list (a non-owning list).
BOOL action_list_insert_before(CMyList* list, int index, void* item);
int action_list_index_of(const CMyList* list, const void* item);

// ---------------------------------------------------------------------------------------------
// Device records

// Device kinds (nDevType): the definition folder a record was found in.
constexpr int32_t DEV_TYPE_MOUSE = 0;
constexpr int32_t DEV_TYPE_KEYBOARD = 1;

// Protocol numbers (nFw, the definition's Fw key).
constexpr int32_t FW_FENN_KB = 22;
constexpr int32_t FW_TARN_KB = 24;
constexpr int32_t FW_TARN_MS = 25;
constexpr int32_t FW_TARN_KB_SCREEN = 26;
constexpr int32_t FW_COMBO = 28;

// Longest texts of a record, in UTF-16 units (the record's wide buffers less the terminator).
constexpr size_t DEV_SHORTNAME_MAX = 14;
constexpr size_t DEV_NAME_MAX = 29;
constexpr size_t DEV_UID_MAX = 14;
constexpr size_t DEV_PATH_MAX = 259;

// One device definition and its state (log name pDEV).
struct ST_DEV {
    WORD VID = 0;  // wired ids
    WORD PID = 0;
    WORD VID_Wireless = 0;  // ids of the receiver the device is reached through
    WORD PID_Wireless = 0;
    BYTE nPsd[6] = {};                 // pairing code (Psd)
    BYTE nPsd2[6] = {};                // second accepted pairing code (Psd2)
    int32_t nDevType = 0;              // DEV_TYPE_MOUSE / DEV_TYPE_KEYBOARD
    int32_t nFw = 0;                   // protocol number
    std::shared_ptr<CHidDev> pHidDev;  // the device object; null while no interface is known
    CSettingDlg* pSettingDlg = nullptr;
    std::unique_ptr<ST_DEVVAR> pVar;  // the parameter block; null until read
    std::string szShortName;          // ShortName, at most 14 units
    std::string szName;               // Name, at most 29 units; also the device's data sub-folder
    std::string szUID;                // UID, at most 14 units
    std::string szPath;               // folder of the definition file, no closing '/'
    int32_t nFwVerNeedToUpdate = 0;
    int32_t bForceUpdate = 0;
    int32_t nCurDpiLevel = 0;
    int32_t nCurDebounce = 0;
    int32_t nCurLOD = 0;
    int32_t nCurHZ = 0;  // RATE code (0x125, 0x250, 0x500, 0x1000)
    int32_t nCurOnBoard = 0;
    int32_t nSensorId = 0;
    int32_t nPower = 0;
    int32_t bCharging = 0;
    int32_t bPowerKnown = 0;  // nPower was read or reported since the device object came
    int32_t bBT = 0;
    int32_t bShowScreen = 0;
};

// A zero-filled parameter block, or null when memory runs out.
std::unique_ptr<ST_DEVVAR> new_dev_var();

// One connected combo receiver.
struct ST_COMBO {
    uintptr_t hWnd = 0;     // the window the receiver's service thread reports to
    ST_DEV* pKB = nullptr;  // the receiver's keyboard record, null until reported
    ST_DEV* pMS = nullptr;  // the receiver's mouse record, null until reported
    std::string szPath;     // the receiver's interface path (at most 259 units)
};

// ---------------------------------------------------------------------------------------------
// The registry

class CDevList {
public:
    CDevList();  // owning list of ST_DEV, item callback free_dev_record
    virtual ~CDevList();
    CDevList(const CDevList&) = delete;
    CDevList& operator=(const CDevList&) = delete;

    // Appends a record (moved in); the new record, or null when the append fails.
    ST_DEV* Add(ST_DEV&& record);
    // Empties the list through its callback and clears pCurDev.
    void Clear();

    ST_DEV* pCurDev = nullptr;
    CMyList list;
};

class CServiceList {
public:
    CServiceList();  // owning list of ST_COMBO, item callback free_combo_record
    virtual ~CServiceList();
    CServiceList(const CServiceList&) = delete;
    CServiceList& operator=(const CServiceList&) = delete;

    CMyList list;
};

extern CDevList gDevList;
extern CServiceList gServiceList;

// Empties the service list, then the device list (every device object deleted, every block
// freed). The exit sequence calls it before the globals are destroyed.
void destroy_device_registry();

// Item callback of the device list: drops the device object and frees the parameter block.
void free_dev_record(void* record);
// The first record that has a device object, or null.
ST_DEV* find_first_opened_dev();
// Records whose device object has an open handle.
int count_connected_devs();
// The record of a device reported by a receiver: code (6 bytes, or null), vid/pid 0 match any.
// A record whose pairing code matches wins over one without a code; among equals the earlier.
ST_DEV* find_dev_by_id(const BYTE* code, WORD vid, WORD pid);
// The first record whose device object's path equals path (no regard to case, 260 units).
ST_DEV* find_dev_by_path(const char* path);
// The first record other than this one that has a device object, or null.
ST_DEV* find_other_dev(const ST_DEV* record);

// Item callback of the service list: deletes the device objects of the keyboard and mouse
// records that were opened on this receiver (the records stay in the device list).
void free_combo_record(void* record);
// A new empty combo record appended to the service list, or null when memory runs out.
ST_COMBO* add_combo_record();
ST_COMBO* find_combo_by_path(const char* path);
void remove_combo_record(ST_COMBO* record);
