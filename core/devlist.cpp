/*
 * Keeps the device records and the receiver records in two doubly linked lists of untyped
 * pointers, each of which owns its items, and offers the lookups over them. A receiver record
 * points at device records without owning them, and freeing it reads them, so the service list has
 * to be emptied before the device list. Removal goes through RemoveNode, which unlinks, notifies,
 * releases and then deletes the node.
 */
#include "core/devlist.h"

#include <cstdlib>
#include <new>

#include "platform/base/text.h"

// ---------------------------------------------------------------------------------------------
// CMyList

void CMyList::ReleaseWithFree(void* p) { std::free(p); }

CMyList::~CMyList() { RemoveAll(); }

// A null at means the tail. In an empty list that is null too, so the node becomes head, and since
// tail equals at it becomes tail as well. On failure the item stays with the caller.
BOOL CMyList::LinkAfter(MYLIST_NODE* at, void* item) {
    MYLIST_NODE* node = new (std::nothrow) MYLIST_NODE{item, nullptr, nullptr};
    if (!node) return 0;
    if (!at) {  // append to an empty list, or after the tail
        at = tail;
    }
    node->prev = at;
    if (at) {
        node->next = at->next;
        if (at->next) at->next->prev = node;
        at->next = node;
    } else {
        head = node;
    }
    if (tail == at) tail = node;
    ++count;
    return 1;
}

BOOL CMyList::AddTail(void* item) { return LinkAfter(tail, item); }

BOOL CMyList::InsertAfter(int index, void* item) {
    MYLIST_NODE* at = GetAt(index);
    if (!at) return 0;
    return LinkAfter(at, item);
}

// Needs an existing node at index, so it cannot append or fill an empty list. tail never changes,
// because the new node always has one after it.
BOOL CMyList::InsertBefore(int index, void* item) {
    MYLIST_NODE* at = GetAt(index);
    if (!at) return 0;
    MYLIST_NODE* node = new (std::nothrow) MYLIST_NODE{item, at, at->prev};
    if (!node) return 0;
    if (at->prev)
        at->prev->next = node;
    else
        head = node;
    at->prev = node;
    ++count;
    return 1;
}

void CMyList::RemoveNode(MYLIST_NODE* node) {
    if (!node) return;
    if (node->prev)
        node->prev->next = node->next;
    else
        head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        tail = node->prev;
    // The item is already unlinked but still alive when pfnCallback sees it, and count still
    // includes it. Releasing it any earlier would hand the callback a dead pointer.
    void* item = node->item;
    if (pfnCallback) pfnCallback(item);
    if (mode == kOwning && item && pfnRelease) pfnRelease(item);
    delete node;
    --count;
}

void CMyList::Remove(void* item) {
    MYLIST_NODE* n = head;
    while (n) {
        // Taken before the removal, which deletes n. The walk goes on to the end, so an item
        // listed twice loses both entries.
        MYLIST_NODE* next = n->next;
        if (n->item == item) RemoveNode(n);
        n = next;
    }
}

void CMyList::RemoveAll() {
    while (head) RemoveNode(head);
}

MYLIST_NODE* CMyList::GetAt(int index, BOOL* found) const {
    MYLIST_NODE* n = nullptr;
    if (index >= 0) {
        n = head;
        for (int i = 0; n && i < index; ++i) n = n->next;
    }
    if (found) *found = n ? 1 : 0;
    return n;
}

int CMyList::IndexOf(const void* item) const {
    int i = 0;
    for (MYLIST_NODE* n = head; n; n = n->next, ++i)
        if (n->item == item) return i;
    return -1;
}

BOOL action_list_insert_before(CMyList* list, int index, void* item) {
    return list ? list->InsertBefore(index, item) : 0;
}

int action_list_index_of(const CMyList* list, const void* item) { return list ? list->IndexOf(item) : -1; }

// ---------------------------------------------------------------------------------------------
// Records and the registry

std::unique_ptr<ST_DEVVAR> new_dev_var() { return std::unique_ptr<ST_DEVVAR>(new (std::nothrow) ST_DEVVAR{}); }

// Declared in this order so that the service list, whose records point at device records, is
// destroyed first.
CDevList gDevList;
CServiceList gServiceList;

CDevList::CDevList() { list.SetOwningTyped<ST_DEV>(&free_dev_record); }

CDevList::~CDevList() {
    // Cleared first so that the current device never points at a freed record.
    pCurDev = nullptr;
    list.RemoveAll();
}

// The list stores the pointer, so the returned address stays valid until the record is removed. If
// linking fails the copy is deleted, and the contents moved into it are lost with it.
ST_DEV* CDevList::Add(ST_DEV&& record) {
    ST_DEV* copy = new (std::nothrow) ST_DEV(std::move(record));
    if (!copy) return nullptr;
    if (!list.AddTail(copy)) {
        delete copy;
        return nullptr;
    }
    return copy;
}

void CDevList::Clear() {
    pCurDev = nullptr;
    list.RemoveAll();
}

CServiceList::CServiceList() { list.SetOwningTyped<ST_COMBO>(&free_combo_record); }

CServiceList::~CServiceList() { list.RemoveAll(); }

void destroy_device_registry() {
    // free_combo_record looks into the device records, so they must still exist at this point.
    gServiceList.list.RemoveAll();
    gDevList.Clear();
}

// Drops the device object and the parameter block only; the record itself is not deleted here.
void free_dev_record(void* record) {
    ST_DEV* d = static_cast<ST_DEV*>(record);
    if (!d) return;
    d->pHidDev.reset();
    d->pVar.reset();
}

ST_DEV* find_first_opened_dev() {
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->pHidDev) return d;
    return nullptr;
}

int count_connected_devs() {
    int n = 0;
    // An object alone is not enough: it must also have a nonzero handle, unlike in
    // find_first_opened_dev.
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->pHidDev && d->pHidDev->GetHandle() != 0) ++n;
    return n;
}

namespace {

// A zero id matches anything. The comparison uses the wireless ids, not the wired pair.
bool IdsMatch(const ST_DEV* d, WORD vid, WORD pid) {
    return (vid == 0 || vid == d->VID_Wireless) && (pid == 0 || pid == d->PID_Wireless);
}

bool FirstFourZero(const BYTE* code) { return code[0] == 0 && code[1] == 0 && code[2] == 0 && code[3] == 0; }

bool SameCode(const BYTE* a, const BYTE* b) {
    for (int i = 0; i < 6; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Paths compared as the system did: without regard to case, over at most 260 UTF-16 units.
bool SamePath(const std::string& a, const char* b) {
    return base::EqualsNoCase(base::TruncateUtf16Units(a, MAX_PATH), base::TruncateUtf16Units(b, MAX_PATH));
}

}  // namespace

// The first pass wants a matching code, or takes the first id match when code is null. Only then
// does the second accept a record whose nPsd starts with four zeros, so an exact match late in the
// list beats such a record near its head.
ST_DEV* find_dev_by_id(const BYTE* code, WORD vid, WORD pid) {
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) {
        if (!IdsMatch(d, vid, pid)) continue;
        if (!code) return d;
        if (SameCode(code, d->nPsd)) return d;
        // A second code that starts with four zeros counts as not set and is never compared.
        if (!FirstFourZero(d->nPsd2) && SameCode(code, d->nPsd2)) return d;
    }
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (IdsMatch(d, vid, pid) && FirstFourZero(d->nPsd)) return d;
    return nullptr;
}

ST_DEV* find_dev_by_path(const char* path) {
    if (!path) return nullptr;
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->pHidDev && SamePath(d->pHidDev->GetPath(), path)) return d;
    return nullptr;
}

// With a null record, the first opened device is returned.
ST_DEV* find_other_dev(const ST_DEV* record) {
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->pHidDev && d != record) return d;
    return nullptr;
}

void free_combo_record(void* record) {
    ST_COMBO* c = static_cast<ST_COMBO*>(record);
    if (!c) return;
    // Only the objects opened on this receiver (their path is its path): a record that another
    // receiver, or a cable, serves now keeps its object.
    for (ST_DEV* d : {c->pKB, c->pMS})
        if (d && d->pHidDev && SamePath(d->pHidDev->GetPath(), c->szPath.c_str())) d->pHidDev.reset();
}

ST_COMBO* add_combo_record() {
    ST_COMBO* c = new (std::nothrow) ST_COMBO{};
    if (!c) return nullptr;
    if (!gServiceList.list.AddTail(c)) {
        delete c;
        return nullptr;
    }
    return c;
}

ST_COMBO* find_combo_by_path(const char* path) {
    if (!path) return nullptr;
    for (ST_COMBO* c : gServiceList.list.Items<ST_COMBO>())
        if (SamePath(c->szPath, path)) return c;
    return nullptr;
}

// Searches for the node because RemoveNode needs it, and returns at once since the node is then
// deleted. A record that is not in the list is left alone.
void remove_combo_record(ST_COMBO* record) {
    if (!record) return;
    for (MYLIST_NODE* n = gServiceList.list.head; n; n = n->next) {
        if (n->item == record) {
            gServiceList.list.RemoveNode(n);
            return;
        }
    }
}
