/*
 * Keeps a library of macros as a tree of folder and macro nodes under g_pMacroRoot, and turns that
 * tree into store bytes and back. A root has to exist, made by create_macro_root or by a load,
 * before anything can be added. Nodes are found by id through one shared depth-first walk, which
 * also writes the store, so a folder precedes its contents there and the reader can attach each
 * record as it comes. New ids come from the clock and are checked against the tree and the
 * profiles. A separate part enciphers buffers with a key that is loaded on first use.
 */
#include "core/macro.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/stores.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/ini.h"
#include "platform/base/text.h"

CMacroNode* g_pMacroRoot = nullptr;

namespace {

// The standard step of the TEA key schedule. Both directions must use the same value, or
// deciphering does not undo enciphering.
constexpr DWORD TEA_DELTA = 0x9E3779B9u;

DWORD gMcrKey[4];
// Set once gMcrKey holds a usable key; until then McrKey loads one.
bool gMcrKeySet = false;

DWORD ReadLe32(const BYTE* p) { return (DWORD)p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16 | (DWORD)p[3] << 24; }
void WriteLe32(BYTE* p, DWORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
    p[2] = (BYTE)(v >> 16);
    p[3] = (BYTE)(v >> 24);
}

// Turns 32 hex digits into four words, the first byte of each word being its lowest: digits
// 01020304 give 0x04030201. out is written only after every digit has passed, so a failure leaves
// it untouched.
bool ParseKey(const std::string& hex, DWORD out[4]) {
    if (hex.size() != 32) return false;
    BYTE bytes[16];
    for (int i = 0; i < 16; ++i) {
        int v = 0;
        for (int j = 0; j < 2; ++j) {
            char c = hex[i * 2 + j];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) return false;
            v = v * 16 + d;
        }
        bytes[i] = (BYTE)v;
    }
    for (int i = 0; i < 4; ++i) out[i] = ReadLe32(bytes + 4 * i);
    return true;
}

const DWORD* McrKey() {
    // load_mcr_key falls back to the default key, so gMcrKeySet is true afterwards and the INI
    // file is read here at most once.
    if (!gMcrKeySet) load_mcr_key(cfg_ini_path());
    return gMcrKey;
}

// Applies fn to each 8-byte block of buf.
template <class Fn>
void ForEachBlock(BYTE* buf, size_t size, Fn fn) {
    // Whole blocks only: a tail shorter than 8 bytes stays as it is. The words are built byte by
    // byte, so buf needs no alignment and the result does not depend on the host's byte order.
    for (size_t off = 0; off + 8 <= size; off += 8) {
        DWORD v[2] = {ReadLe32(buf + off), ReadLe32(buf + off + 4)};
        fn(v);
        WriteLe32(buf + off, v[0]);
        WriteLe32(buf + off + 4, v[1]);
    }
}

// Every children list has to be made here, so that free_macro_node is its callback; without it the
// macros and subtrees of removed nodes would not be freed.
CMyList* NewChildrenList() {
    CMyList* list = new (std::nothrow) CMyList();
    if (list) list->SetOwningTyped<CMacroNode>(&free_macro_node);
    return list;
}

// Forces the last unit to 0, so that a name read from a file always ends inside its field.
void TerminateName(char16_t* name) { name[MACRO_NAME_UNITS - 1] = 0; }

// Only ever grows; callers compare two readings to get the cost of an operation.
size_t g_nodesVisited = 0;

// Depth-first walk without recursion: fn(node) for each node below the list, a node before its
// children, its children before its next sibling. fn returns false to stop.
template <class Fn>
void WalkTree(const CMyList* children, Fn fn) {
    if (!children) return;
    // One entry for each open level: the next list node to look at on that level. For a folder A
    // holding B and C, followed by D, the order is A, B, C, D.
    std::vector<MYLIST_NODE*> stack;
    stack.push_back(children->head);
    while (!stack.empty()) {
        MYLIST_NODE* n = stack.back();
        // The end of a list, or a list node without an item, closes this level and goes back to
        // the one above.
        if (!n || !n->item) {
            stack.pop_back();
            continue;
        }
        // The step to the sibling is stored before the children are pushed, so the walk resumes
        // there once the subtree is done. node is read again after fn returns, so fn must not free
        // it.
        stack.back() = n->next;
        CMacroNode* node = static_cast<CMacroNode*>(n->item);
        ++g_nodesVisited;
        if (!fn(node)) return;
        if (node->pChildren) stack.push_back(node->pChildren->head);
    }
}

// The parent node of a node of the tree (the folder whose children hold it), or null.
CMacroNode* FindParentOf(const CMacroNode* target) {
    if (!g_pMacroRoot) return nullptr;
    // The search goes by membership in the children lists and does not read dwParentID. The root
    // is tested apart because WalkTree visits only the nodes below it.
    if (g_pMacroRoot->pChildren && g_pMacroRoot->pChildren->IndexOf(target) >= 0) return g_pMacroRoot;
    CMacroNode* found = nullptr;
    WalkTree(g_pMacroRoot->pChildren, [&](CMacroNode* n) {
        if (n->pChildren && n->pChildren->IndexOf(target) >= 0) {
            found = n;
            return false;
        }
        return true;
    });
    return found;
}

// Climbs to the root one parent at a time: the root is 0, a node directly under it 1. Each step is
// a search of the tree, and the bound ends the loop at MACRO_MAX_DEPTH + 1.
int DepthOf(const CMacroNode* node) {
    int depth = 0;
    while (node && node != g_pMacroRoot && depth <= MACRO_MAX_DEPTH) {
        node = FindParentOf(node);
        ++depth;
    }
    return depth;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Ids

bool time_id_in_use(DWORD id) {
    if (g_pMacroRoot && find_macro_node(g_pMacroRoot->pChildren, id)) return true;
    return profile_id_in_use(id);
}

namespace {

// The newest id handed out since the store was made: ids made faster than the clock moves follow
// it instead of waiting for the clock.
DWORD g_dwNewestTimeId = 0;
// How far behind the newest id the clock may be and still be taken as the same run of ids; a
// clock further behind has come round (16 hours, midnight) and is taken as it is.
constexpr DWORD kTimeIdRun = 1u << 16;

// The first id the clock offers now.
DWORD ClockTimeId() {
    SYSTEMTIME t = base::GetLocalTime();
    // Four bits of hour, six of minute, six of second and eight of milliseconds make 24 bits.
    // 13:05:09.300 gives 0xD149 for the time and 300 & 255 = 0x2C, so 0xD1492C.
    DWORD id = (((DWORD)(t.wHour & 15) << 12 | (DWORD)t.wMinute << 6 | (DWORD)t.wSecond) << 8) |
               (DWORD)(t.wMilliseconds & 255);
    // The low byte falls back to 0 at 256 ms, so the clock's id can drop within one second. With
    // 0xD149FF as the newest id, a clock value of 0xD14900 yields 0xD14A00. Equal values, from two
    // calls in the same millisecond, are moved on the same way.
    if (g_dwNewestTimeId && id <= g_dwNewestTimeId && g_dwNewestTimeId - id < kTimeIdRun) id = g_dwNewestTimeId + 1;
    return id;
}

// Counts up past 0 and past ids in use. 0 must be skipped: the clock gives it at midnight and at
// 16:00:00.000, and the store reader drops a node with that id.
DWORD NextFreeId(DWORD id, const CTimeIdsInUse& inUse) {
    while (id == 0 || inUse.Holds(id)) ++id;
    return id;
}

}  // namespace

// A snapshot of the ids in the tree and the profile lists. It does not follow later changes; only
// Add extends it.
CTimeIdsInUse::CTimeIdsInUse() {
    if (g_pMacroRoot)
        WalkTree(g_pMacroRoot->pChildren, [&](CMacroNode* n) {
            ids_.insert(n->dwID);
            return true;
        });
    for (DWORD id : live_profile_ids()) ids_.insert(id);
}

DWORD make_time_id(CTimeIdsInUse* inUse) {
    if (!inUse) return make_time_id();
    const DWORD id = NextFreeId(ClockTimeId(), *inUse);
    // Added at once, because the new id is not in the tree yet and the next call with this set
    // must see it as taken.
    inUse->Add(id);
    g_dwNewestTimeId = id;
    return id;
}

DWORD make_time_id() {
    DWORD id = ClockTimeId();
    // The clock's id is nearly always free; when it is not, the ids in use are gathered once
    // rather than the tree walked again for every candidate after it.
    if (id == 0 || time_id_in_use(id)) {
        const CTimeIdsInUse inUse;
        id = NextFreeId(id, inUse);
    }
    // Remembered even though nothing holds the id yet, so a second call before the node is
    // attached still gets a different one.
    g_dwNewestTimeId = id;
    return id;
}

// ---------------------------------------------------------------------------------------------
// Macro records

BOOL new_macro_data(const char* name, ST_MACRO* out) {
    if (!name || !out) return 0;
    // Clears the flags, the unused part of the name and the first event slot, which is the
    // terminating zero event of an empty macro. out must have room for MACRO_HEAD_SIZE bytes.
    std::memset(out, 0, MACRO_HEAD_SIZE);
    out->dwMagic = MACRO_MAGIC;
    out->dwID = make_time_id();
    out->dwReserved1 = 1;
    out->dwRunMode = 0;
    base::Utf8ToUtf16Field(name, out->szName, MACRO_NAME_UNITS);
    out->dwMark = 0;
    out->dwReserved2 = 1;
    out->nItemNum = 0;
    return 1;
}

size_t macro_data_size(const ST_MACRO* macro) {
    if (!macro) return 0;
    // The 104 bytes already count one event slot, which pays for the terminator: 92 bytes of
    // fields plus 12. Three events take 104 + 36 = 140 bytes.
    return MACRO_HEAD_SIZE + (size_t)12 * (size_t)macro->nItemNum;
}

ST_MACRO* copy_macro_data(const ST_MACRO* macro) {
    size_t size = macro_data_size(macro);
    if (!size) return nullptr;
    // Has to come from malloc, since the tree releases macros with std::free.
    ST_MACRO* copy = static_cast<ST_MACRO*>(std::malloc(size));
    if (copy) std::memcpy(copy, macro, size);
    return copy;
}

size_t macro_tree_nodes_visited() { return g_nodesVisited; }

std::string macro_name(const ST_MACRO* macro) {
    return macro ? base::Utf16FieldToUtf8(macro->szName, MACRO_NAME_UNITS) : std::string();
}

std::string macro_node_name(const CMacroNode* node) {
    if (!node) return {};
    // The macro's own name comes first, because add_macro_data_to leaves the node's szName empty.
    if (node->pData) return macro_name(node->pData);
    return base::Utf16FieldToUtf8(node->szName, MACRO_NAME_UNITS);
}

// ---------------------------------------------------------------------------------------------
// The tree

void free_macro_node(void* item) {
    // Releases what the node owns, not the node object itself. Deleting pChildren runs this
    // callback for the nodes below, so the whole subtree goes, one call level for each folder
    // level.
    CMacroNode* node = static_cast<CMacroNode*>(item);
    if (!node) return;
    pfnLog("Free node: id=%x, name=%s", node->dwID, base::Utf16FieldToUtf8(node->szName, MACRO_NAME_UNITS).c_str());
    if (node->pData) {
        pfnLog("Free data: id=%x, name=%s", node->pData->dwID, macro_name(node->pData).c_str());
        std::free(node->pData);
        node->pData = nullptr;
    }
    if (node->pChildren) {
        delete node->pChildren;  // empties the list through this callback
        node->pChildren = nullptr;
    }
}

BOOL create_macro_root() {
    // The old tree goes first, so when memory runs out below there is no tree at all, not the
    // former one.
    free_macro_tree();
    CMacroNode* root = new (std::nothrow) CMacroNode();
    if (!root) return 0;
    // Only the stored base part is cleared; pChildren and pData are already null from their
    // initializers.
    std::memset(static_cast<ST_MACRO_NODE*>(root), 0, sizeof(ST_MACRO_NODE));
    root->dwMagic = MACRO_NODE_MAGIC;
    root->dwID = MACRO_ROOT_ID;
    root->dwType = MACRO_NODE_FOLDER;
    root->pChildren = NewChildrenList();
    if (!root->pChildren) {
        delete root;
        return 0;
    }
    g_pMacroRoot = root;
    return 1;
}

void free_macro_tree() {
    // Forgotten even when there is no tree, so the next id is taken from the clock as it stands.
    g_dwNewestTimeId = 0;
    if (!g_pMacroRoot) return;
    CMacroNode* root = g_pMacroRoot;
    // Cleared before the nodes are freed, so code that runs during the release finds no tree
    // instead of a half-freed one.
    g_pMacroRoot = nullptr;
    delete root->pChildren;
    std::free(root->pData);
    delete root;
}

CMacroNode* find_macro_node(const CMyList* children, DWORD id) {
    CMacroNode* found = nullptr;
    WalkTree(children, [&](CMacroNode* n) {
        if (n->dwID == id) {
            found = n;
            return false;
        }
        return true;
    });
    return found;
}

CMacroNode* find_macro_node_in_tree(DWORD id) {
    if (!g_pMacroRoot) return nullptr;
    // The root has to be matched by hand, since the walk starts at its children.
    if (id == MACRO_ROOT_ID) return g_pMacroRoot;
    return find_macro_node(g_pMacroRoot->pChildren, id);
}

CMacroNode* new_macro_node(CMacroNode* folder) {
    if (!folder) return nullptr;
    if (!folder->pChildren) {
        folder->pChildren = NewChildrenList();
        if (!folder->pChildren) return nullptr;
    }
    CMacroNode* node = new (std::nothrow) CMacroNode();
    if (!node) return nullptr;
    std::memset(static_cast<ST_MACRO_NODE*>(node), 0, sizeof(ST_MACRO_NODE));
    node->dwMagic = MACRO_NODE_MAGIC;
    // dwParentID and dwType stay 0 for the caller to fill in. A record stored with parent 0 finds
    // no parent when it is read back and is dropped.
    node->dwID = make_time_id();
    if (!folder->pChildren->AddTail(node)) {
        delete node;
        return nullptr;
    }
    return node;
}

CMacroNode* add_macro_folder(DWORD parentId, const char* name) {
    if (!name || !*name) return nullptr;
    CMacroNode* parent = find_macro_node_in_tree(parentId);
    if (!parent) return nullptr;
    // The parent's depth decides: a folder can still be made under a parent at level 63 and then
    // sits at level 64, but nothing is made under that one.
    if (DepthOf(parent) >= MACRO_MAX_DEPTH) return nullptr;
    CMacroNode* node = new_macro_node(parent);
    if (!node) return nullptr;
    node->dwParentID = parentId;
    node->dwType = MACRO_NODE_FOLDER;
    base::Utf8ToUtf16Field(name, node->szName, MACRO_NAME_UNITS);
    return node;
}

ST_MACRO* add_macro_data(DWORD parentId, const ST_MACRO* macro) {
    return macro ? add_macro_data_to(find_macro_node_in_tree(parentId), macro) : nullptr;
}

ST_MACRO* add_macro_data_to(CMacroNode* parent, const ST_MACRO* macro) {
    if (!macro || !parent) return nullptr;
    const DWORD parentId = parent->dwID;
    // The copy is made before the tree is touched, and each later failure frees it, so the
    // caller's macro is never shared with the tree.
    ST_MACRO* copy = copy_macro_data(macro);
    if (!copy) return nullptr;
    if (!parent->pChildren) parent->pChildren = NewChildrenList();
    CMacroNode* node = parent->pChildren ? new (std::nothrow) CMacroNode() : nullptr;
    if (!node) {
        std::free(copy);
        return nullptr;
    }
    std::memset(static_cast<ST_MACRO_NODE*>(node), 0, sizeof(ST_MACRO_NODE));
    node->dwMagic = MACRO_NODE_MAGIC;
    // The id is taken as it comes, without a check against the tree, so the caller must bring one
    // that is not in use. If two nodes held the same id, a search would return only the first in
    // walk order.
    node->dwID = macro->dwID;
    node->dwParentID = parentId;
    node->dwType = MACRO_NODE_MACRO;
    node->pData = copy;
    if (!parent->pChildren->AddTail(node)) {
        delete node;
        std::free(copy);
        return nullptr;
    }
    // The node keeps ownership: the caller may edit the macro in place but must not free it, and
    // the pointer ends with the node.
    return copy;
}

void delete_macro_node(DWORD id) {
    if (!g_pMacroRoot || id == MACRO_ROOT_ID) return;
    CMacroNode* node = find_macro_node(g_pMacroRoot->pChildren, id);
    if (!node) return;
    // Removal needs the list that holds the node, so the tree is searched a second time for it.
    CMacroNode* parent = FindParentOf(node);
    if (parent && parent->pChildren) parent->pChildren->Remove(node);
}

ST_MACRO* get_macro_data(DWORD id) {
    CMacroNode* node = find_macro_node_in_tree(id);
    // Null for a folder as well as for an unknown id. The pointer leads into the tree, so it must
    // not be kept past the node's deletion.
    return node ? node->pData : nullptr;
}

void clear_macro_marks(const CMyList* children) {
    WalkTree(children, [](CMacroNode* n) {
        if (n->pData) n->pData->dwMark = 0;
        return true;
    });
}

// ---------------------------------------------------------------------------------------------
// The store

std::string macro_store_path() { return data_file_path("mac.dct"); }

namespace {
BOOL ReadMacroBytes(const uint8_t* data, size_t size, bool* whole);
}  // namespace

BOOL load_macro_file(const std::string& pathIn) {
    std::string path = pathIn.empty() ? macro_store_path() : pathIn;
    // What is not a regular file, or is longer than the bound, is refused from its look alone.
    std::optional<std::vector<uint8_t>> file = base::ReadFileBytes(path, MACRO_STORE_MAX_BYTES);
    // errno is picked up straight after the read, before another call can change it. A refused
    // file returns before ReadMacroBytes, so the present tree stands.
    note_store_read(path, file ? 0 : errno);
    if (!file) return 0;
    bool whole = true;
    const BOOL ok = ReadMacroBytes(file->data(), file->size(), &whole);
    // What was read is the library; the file as it was is kept before an exit writes over it.
    if (!whole) note_store_read_in_part(path, file->data(), file->size());
    return ok;
}

BOOL load_macro_bytes(const uint8_t* data, size_t size) {
    // Required by the reader but not reported here: the return value does not tell whether records
    // were dropped.
    bool whole = true;
    return ReadMacroBytes(data, size, &whole);
}

namespace {

// *whole is false when a record of the bytes did not reach the tree (a bad one, one cut short,
// one dropped).
BOOL ReadMacroBytes(const uint8_t* data, size_t size, bool* whole) {
    *whole = false;
    // The present tree is freed here, before the first byte is looked at.
    if (!create_macro_root()) return 0;
    const uint8_t* bytes = data;
    const size_t total = size;
    size_t pos = 0;
    // Each accepted folder opens one more reading level; a bad record ends the innermost level and
    // the level above reads on from where it stopped. Levels are counted, not recursed into.
    int level = 0;
    int dropped = 0;
    bool stopped = false;  // a fault ended the outermost level, or no memory was left
    // Holds the nodes attached so far, so a parent is found without a walk. The parent's record
    // must therefore come before its children's, as macro_store_bytes writes them.
    std::unordered_map<DWORD, std::pair<CMacroNode*, int>> nodes;  // id -> node, depth
    // Returns true when reading may go on. After two folder records, two bad records are passed
    // over and a third ends the reading. pos is already past the faulty part, so the next record
    // is tried right behind it.
    auto fault = [&](const char* what) {
        if (level > 0) {
            --level;
            ++dropped;
            return true;
        }
        pfnLog("Load macro: %s at offset %zu, the rest of the file is not read", what, pos);
        stopped = true;
        return false;
    };
    for (;;) {
        // pos never passes total, so the subtraction cannot wrap. The checks below rely on the
        // same rule.
        if (total - pos < sizeof(ST_MACRO_NODE)) break;  // end of file, or a node cut short
        ST_MACRO_NODE rec;
        std::memcpy(&rec, bytes + pos, sizeof rec);
        pos += sizeof rec;
        if (rec.dwMagic != MACRO_NODE_MAGIC) {
            if (fault("bad node")) continue;
            break;
        }
        ST_MACRO* macro = nullptr;
        if (rec.dwData != 0) {
            if (total - pos < MACRO_HEAD_SIZE) break;
            ST_MACRO head;
            std::memcpy(&head, bytes + pos, MACRO_HEAD_SIZE);
            pos += MACRO_HEAD_SIZE;
            // The event count is checked before it sizes anything: at most 104 + 12 * 65535 =
            // 786524 bytes are allocated for one macro.
            if (head.dwMagic != MACRO_MAGIC || head.nItemNum > MACRO_MAX_ITEMS) {
                if (fault("bad macro")) continue;
                break;
            }
            // The head just read covers one event slot, so 12 bytes for each event remain: with
            // three events, 36 more.
            size_t rest = (size_t)12 * head.nItemNum;
            if (total - pos < rest) break;  // the macro is cut short
            macro = static_cast<ST_MACRO*>(std::malloc(MACRO_HEAD_SIZE + rest));
            if (!macro) {
                stopped = true;
                break;
            }
            std::memcpy(macro, &head, MACRO_HEAD_SIZE);
            std::memcpy(reinterpret_cast<BYTE*>(macro) + MACRO_HEAD_SIZE, bytes + pos, rest);
            pos += rest;
            TerminateName(macro->szName);
            // The terminator is set to zero whatever the file held, so code that reads events up
            // to the zero event stops inside the block.
            std::memset(&macro->item[macro->nItemNum], 0, sizeof(ST_MACRO_ITEM));
        }
        // Counted before the attach checks, so a folder record that is dropped below still adds a
        // level.
        if (rec.dwType == MACRO_NODE_FOLDER) ++level;
        TerminateName(rec.szName);
        // Attach below the parent; a node without a parent in the tree, with an id the tree already
        // holds (or a reserved id), or too deep is dropped.
        CMacroNode* parent = nullptr;
        int depth = 0;
        if (rec.dwParentID == MACRO_ROOT_ID) {
            parent = g_pMacroRoot;
        } else if (auto it = nodes.find(rec.dwParentID); it != nodes.end()) {
            parent = it->second.first;
            depth = it->second.second;
        }
        // Dropping a folder also drops its contents, whose parent id is then unknown. When it was
        // dropped for a duplicate id, they go under the node that already has that id.
        bool ok = parent && depth < MACRO_MAX_DEPTH && rec.dwID != 0 && rec.dwID != MACRO_ROOT_ID &&
                  nodes.find(rec.dwID) == nodes.end();
        CMacroNode* node = ok ? new (std::nothrow) CMacroNode() : nullptr;
        if (node) {
            // Copies the stored fields only; the two real links are set separately. dwChildren and
            // dwData keep the file's values for the next save.
            static_cast<ST_MACRO_NODE&>(*node) = rec;
            node->pData = macro;
            if (rec.dwType == MACRO_NODE_FOLDER) node->pChildren = NewChildrenList();
            if (!parent->pChildren) parent->pChildren = NewChildrenList();
            if (parent->pChildren && parent->pChildren->AddTail(node)) {
                nodes.emplace(rec.dwID, std::make_pair(node, depth + 1));
                continue;
            }
            // The node is not in the tree, so it is taken apart here. The macro is detached and
            // freed once, by the common path below.
            node->pData = nullptr;
            delete node->pChildren;
            delete node;
        }
        std::free(macro);
        // Unlike a fault, a dropped record costs no level: its bytes were well formed, so reading
        // goes on in step.
        ++dropped;
    }
    if (dropped) pfnLog("Load macro: %d records dropped", dropped);
    *whole = !stopped && pos == total && dropped == 0;
    return 1;
}

}  // namespace

std::vector<uint8_t> macro_store_bytes() {
    std::vector<uint8_t> out;
    if (g_pMacroRoot) {
        WalkTree(g_pMacroRoot->pChildren, [&](CMacroNode* n) {
            // A copy, so that the change to dwData reaches the bytes and not the tree.
            ST_MACRO_NODE rec = *n;
            // dwChildren means nothing and travels as read. dwData is non-zero exactly when the
            // macro follows; a value read from the file is kept.
            rec.dwData = n->pData ? (rec.dwData ? rec.dwData : 1) : 0;
            const uint8_t* p = reinterpret_cast<const uint8_t*>(&rec);
            out.insert(out.end(), p, p + sizeof rec);
            if (n->pData) {
                // Cleared in the tree's own macro, not just in the output, so calling this also
                // resets the editor's marks.
                n->pData->dwFlags &= ~MACRO_FLAG_EDIT_MARKS;
                const uint8_t* m = reinterpret_cast<const uint8_t*>(n->pData);
                out.insert(out.end(), m, m + macro_data_size(n->pData));
            }
            return true;
        });
    }
    return out;
}

size_t macro_store_size() {
    size_t n = 0;
    if (g_pMacroRoot)
        WalkTree(g_pMacroRoot->pChildren, [&](CMacroNode* node) {
            // Has to match what macro_store_bytes appends. A folder counts 88 bytes, since
            // macro_data_size gives 0 for null; a macro of three events counts 88 + 140 = 228.
            n += sizeof(ST_MACRO_NODE) + macro_data_size(node->pData);
            return true;
        });
    return n;
}

size_t macro_store_cost(const ST_MACRO* macro) { return sizeof(ST_MACRO_NODE) + macro_data_size(macro); }

bool macro_store_has_room(size_t more) {
    const size_t now = macro_store_size();
    // Comparing more with the space left, instead of adding it to now, keeps a huge value from
    // wrapping. The first test keeps the subtraction from going below 0.
    return now <= MACRO_STORE_MAX_BYTES && more <= MACRO_STORE_MAX_BYTES - now;
}

BOOL save_macro_to_file(const std::string& pathIn) {
    std::string path = pathIn.empty() ? macro_store_path() : pathIn;
    // Asked before the bytes are built, so a store held back this way leaves the editor marks as
    // they are.
    if (keep_refused_store(path)) return 0;
    std::vector<uint8_t> out = macro_store_bytes();
    // A store the next start would refuse is not written: the file read at this start stays.
    if (out.size() > MACRO_STORE_MAX_BYTES) {
        pfnLog("save_macro_to_file: %zu bytes, more than a start reads, not written", out.size());
        note_store_not_kept(path);
        return 0;
    }
    // Mode 0600 lets only the file's owner read and write it.
    if (!base::AtomicWriteFile(path, out.data(), out.size(), 0600)) {
        if (errno == ENOSPC || errno == EIO)
            pfnLog("save_node_list failed");
        else
            pfnLog("save_macro_to_file err=%d", errno);
        note_store_not_kept(path);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The macro file cipher

BOOL set_mcr_key(const std::string& hex) {
    DWORD k[4];
    // Parsed into a local first, so the key in use survives malformed text.
    if (!ParseKey(hex, k)) return 0;
    std::memcpy(gMcrKey, k, sizeof k);
    gMcrKeySet = true;
    return 1;
}

BOOL load_mcr_key(const std::string& iniPath) {
    std::optional<std::string> v = base::IniFind(iniPath, "OPT", "McrKey");
    if (v && set_mcr_key(std::string(base::Trim(*v)))) return 1;
    if (v) pfnLog("Wrong McrKey: %s", v->c_str());
    // The default is itself 32 valid digits, so a key is set on every path through here.
    set_mcr_key(MCR_KEY_DEFAULT);
    return 0;
}

void tea_encipher(DWORD v[2], const DWORD k[4]) {
    DWORD v0 = v[0], v1 = v[1], sum = 0;
    for (int i = 0; i < 32; ++i) {
        sum += TEA_DELTA;
        // v1 is then mixed with the v0 just changed, which is why tea_decipher has to take the two
        // steps in reverse. All sums wrap at 32 bits by design.
        v0 += ((v1 << 4) + k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + k[1]);
        v1 += ((v0 << 4) + k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + k[3]);
    }
    v[0] = v0;
    v[1] = v1;
}

void tea_decipher(DWORD v[2], const DWORD k[4]) {
    // The value sum has after 32 rounds of enciphering, modulo 2^32: 0xC6EF3720. Counting down
    // from it replays the rounds backwards.
    DWORD v0 = v[0], v1 = v[1], sum = TEA_DELTA * 32u;
    for (int i = 0; i < 32; ++i) {
        v1 -= ((v0 << 4) + k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + k[3]);
        v0 -= ((v1 << 4) + k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + k[1]);
        sum -= TEA_DELTA;
    }
    v[0] = v0;
    v[1] = v1;
}

void encrypt_mcr_buffer(const void* src, void* dst, size_t size) {
    if (!src || !dst) return;
    // memmove lets src and dst overlap or be the same buffer.
    std::memmove(dst, src, size);
    // Any other size leaves a plain copy: 144 bytes are enciphered as 18 blocks, 140 bytes are
    // only copied. decrypt_mcr_buffer applies the same test, so both sizes come back unchanged.
    if (size == 0 || size % 8) return;
    const DWORD* k = McrKey();
    ForEachBlock(static_cast<BYTE*>(dst), size, [k](DWORD v[2]) { tea_encipher(v, k); });
}

void decrypt_mcr_buffer(const void* src, void* dst, size_t size) {
    if (!src || !dst) return;
    std::memmove(dst, src, size);
    if (size == 0 || size % 8) return;
    // Has to be the key used for enciphering; a key set in between gives other bytes and no error.
    const DWORD* k = McrKey();
    ForEachBlock(static_cast<BYTE*>(dst), size, [k](DWORD v[2]) { tea_decipher(v, k); });
}
