// The macro store: the macro record ST_MACRO with its events, the library tree of ST_MACRO_NODE
// under one root, the time-made ids shared by macros, folders and profiles, the store mac.dct in
// the data folder, and the TEA cipher of exported macro files (*.mcr).
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/devlist.h"  // CMyList
#include "platform/base/types.h"

constexpr DWORD MACRO_MAGIC = 0xFACB99A2;
constexpr DWORD MACRO_NODE_MAGIC = 0xA8B83333;
constexpr DWORD MACRO_ROOT_ID = 0xFFFF0100;
constexpr DWORD MACRO_NODE_FOLDER = 1;
constexpr DWORD MACRO_NODE_MACRO = 0;
// Bits 30 and 31 of ST_MACRO::dwFlags: the macro editor's marks of unsaved edits.
constexpr DWORD MACRO_FLAG_EDIT_MARKS = 0xC0000000u;
constexpr size_t MACRO_NAME_UNITS = 30;  // wide name fields, terminator included
constexpr size_t MACRO_HEAD_SIZE = 104;  // a macro without events
// Loaded records are held to these: events of one macro, and folder levels below the root.
constexpr DWORD MACRO_MAX_ITEMS = 65535;
constexpr int MACRO_MAX_DEPTH = 64;

// Event codes of a macro item beside the virtual keys (below 240).
constexpr WORD MACRO_CODE_LBUTTON = 240;
constexpr WORD MACRO_CODE_RBUTTON = 241;
constexpr WORD MACRO_CODE_MBUTTON = 242;
constexpr WORD MACRO_CODE_FORWARD = 243;
constexpr WORD MACRO_CODE_BACK = 244;
constexpr WORD MACRO_CODE_WHEEL_UP = 245;
constexpr WORD MACRO_CODE_WHEEL_DOWN = 246;
constexpr WORD MACRO_CODE_MOVE_X = 248;
constexpr WORD MACRO_CODE_MOVE_Y = 249;

#pragma pack(push, 1)
// One macro event.
struct ST_MACRO_ITEM {
    WORD wCode;      // <240 virtual key; 240-244 buttons; 245/246 wheel; 248/249 moves; 0 ends
    WORD wFlags;     // bit 0: press (set) or release
    DWORD dwDelay;   // ms before the next event
    DWORD dwAmount;  // wheel notches or move amount
};

// One macro: the head, nItemNum events and one all-zero event (104 + 12 * nItemNum bytes). Always
// one malloc block of exactly macro_data_size bytes.
struct ST_MACRO {
    DWORD dwMagic;      // MACRO_MAGIC
    DWORD dwID;         // make_time_id at creation; equals its node's id
    DWORD dwFlags;      // bits 30/31: editor marks, cleared when the store is written
    DWORD dwReserved1;  // 1 in a new macro
    DWORD dwRunMode;    // 0 in a new macro; the mode last chosen in the macro picker
    char16_t szName[MACRO_NAME_UNITS];
    DWORD dwMark;           // scratch mark of the macro-memory count (clear_macro_marks)
    DWORD dwReserved2;      // 1 in a new macro
    DWORD nItemNum;         // events
    ST_MACRO_ITEM item[1];  // nItemNum events and the terminating zero event
};

// One library tree entry as stored (88 bytes). The two pointer fields of the stored form are
// 32-bit values here: dwChildren means nothing, dwData is only tested against 0 (non-zero: a
// macro record follows in the file). The tree itself uses CMacroNode below.
struct ST_MACRO_NODE {
    DWORD dwMagic;                      // MACRO_NODE_MAGIC
    DWORD dwID;                         // a macro's node has the macro's id
    DWORD dwParentID;                   // id of the folder above (MACRO_ROOT_ID: the root)
    DWORD dwType;                       // MACRO_NODE_FOLDER or MACRO_NODE_MACRO
    DWORD dwChildren;                   // stored placeholder of the children list
    DWORD dwData;                       // stored placeholder of the macro: non-zero when one follows
    char16_t szName[MACRO_NAME_UNITS];  // a folder's name
    DWORD dwReserved;                   // 0
};
#pragma pack(pop)

static_assert(sizeof(ST_MACRO_ITEM) == 12);
static_assert(offsetof(ST_MACRO_ITEM, wFlags) == 2);
static_assert(offsetof(ST_MACRO_ITEM, dwDelay) == 4);
static_assert(offsetof(ST_MACRO_ITEM, dwAmount) == 8);
static_assert(sizeof(ST_MACRO) == MACRO_HEAD_SIZE);
static_assert(offsetof(ST_MACRO, dwID) == 4);
static_assert(offsetof(ST_MACRO, dwFlags) == 8);
static_assert(offsetof(ST_MACRO, dwReserved1) == 12);
static_assert(offsetof(ST_MACRO, dwRunMode) == 16);
static_assert(offsetof(ST_MACRO, szName) == 20);
static_assert(offsetof(ST_MACRO, dwMark) == 80);
static_assert(offsetof(ST_MACRO, dwReserved2) == 84);
static_assert(offsetof(ST_MACRO, nItemNum) == 88);
static_assert(offsetof(ST_MACRO, item) == 92);
static_assert(sizeof(ST_MACRO_NODE) == 88);
static_assert(offsetof(ST_MACRO_NODE, dwID) == 4);
static_assert(offsetof(ST_MACRO_NODE, dwParentID) == 8);
static_assert(offsetof(ST_MACRO_NODE, dwType) == 12);
static_assert(offsetof(ST_MACRO_NODE, dwChildren) == 16);
static_assert(offsetof(ST_MACRO_NODE, dwData) == 20);
static_assert(offsetof(ST_MACRO_NODE, szName) == 24);
static_assert(offsetof(ST_MACRO_NODE, dwReserved) == 84);

// A node of the library tree: the stored fields and the two real links.
struct CMacroNode : ST_MACRO_NODE {
    CMyList* pChildren = nullptr;  // a folder's children (owning, callback free_macro_node); null until the first
    ST_MACRO* pData = nullptr;     // a macro node's macro (malloc block), null for folders
};

// The root: id MACRO_ROOT_ID, a folder, never stored; null before create_macro_root.
extern CMacroNode* g_pMacroRoot;

// The events of a macro (nItemNum of them, then the zero event).
inline ST_MACRO_ITEM* macro_items(ST_MACRO* m) { return m->item; }
inline const ST_MACRO_ITEM* macro_items(const ST_MACRO* m) { return m->item; }

// ((hour & 15) << 12 | minute << 6 | second) << 8 | (ms & 255) of the local time, at once. Ids
// made one after the other faster than that value moves follow each other: an id at or a little
// behind the newest one made since the store was made (free_macro_tree forgets it) is the next
// after it. Never 0 and never an id that the macro tree or a live profile list holds: the next
// free one. UI thread.
DWORD make_time_id();
// True when the macro tree or a profile list holds the id.
bool time_id_in_use(DWORD id);

// The ids in use, gathered in one walk of the macro tree and the live profile lists: an
// operation that makes many ids (an import) asks this once instead of walking the tree for each.
class CTimeIdsInUse {
public:
    CTimeIdsInUse();
    bool Holds(DWORD id) const { return ids_.count(id) != 0; }
    void Add(DWORD id) { ids_.insert(id); }

private:
    std::unordered_set<DWORD> ids_;
};
// make_time_id against ids gathered before: what the tree and the lists gain meanwhile is not
// seen, so the caller adds nothing but the ids made here (each one made is added to inUse).
DWORD make_time_id(CTimeIdsInUse* inUse);

// Writes an empty macro (104 bytes) into out: magic, a new id, flags 0, 1, 0, the name (at most
// 29 units), mark 0, 1, no events. 0 for a null argument.
BOOL new_macro_data(const char* name, ST_MACRO* out);
// 104 + 12 * nItemNum, computed without 32-bit wrap; 0 for null.
size_t macro_data_size(const ST_MACRO* macro);
// A malloc copy of macro_data_size bytes, or null.
ST_MACRO* copy_macro_data(const ST_MACRO* macro);

// Frees an existing tree and makes an empty root. 0 when memory runs out.
BOOL create_macro_root();
// Empties and deletes the root's children and the root; g_pMacroRoot becomes null.
void free_macro_tree();
// The first node with the id in a depth-first walk (a node, its children, its next sibling).
CMacroNode* find_macro_node(const CMyList* children, DWORD id);
// The root for MACRO_ROOT_ID, else the node of the tree with the id; null when none.
CMacroNode* find_macro_node_in_tree(DWORD id);
// A new zeroed node (magic, new id) appended to the folder's children (the list made when
// missing), or null.
CMacroNode* new_macro_node(CMacroNode* folder);
// A new folder under the parent (MACRO_ROOT_ID: the root), name cut to 29 units; null for an
// unknown parent, an empty name, a parent MACRO_MAX_DEPTH levels deep or no memory.
CMacroNode* add_macro_folder(DWORD parentId, const char* name);
// A heap copy of the macro held by a new node under the parent (node id = the macro's id); the
// copy, or null when the parent is unknown or memory runs out (nothing is added then).
ST_MACRO* add_macro_data(DWORD parentId, const ST_MACRO* macro);
// The same under a folder node of the tree, found by the caller (no search of the tree).
ST_MACRO* add_macro_data_to(CMacroNode* parent, const ST_MACRO* macro);
// Removes the node from its parent's children; the list's callback frees its macro and subtree.
void delete_macro_node(DWORD id);
// The macro of the node with the id, or null.
ST_MACRO* get_macro_data(DWORD id);
// Sets the mark of every macro in the subtree to 0.
void clear_macro_marks(const CMyList* children);
// The children lists' item callback: logs and frees the node's macro and its children list.
void free_macro_node(void* node);
// Nodes visited by the walks of the tree since the program started: the cost of an operation in
// walks of the store, which tests read to hold an operation linear in the store.
size_t macro_tree_nodes_visited();
// A node's name (folders) or its macro's name, as UTF-8.
std::string macro_name(const ST_MACRO* macro);
std::string macro_node_name(const CMacroNode* node);

// mac.dct of the data folder.
std::string macro_store_path();
// The largest store read: some 85 macros of the most events each, or over five million events
// in all, far above any library a user records and far below the machine's memory.
constexpr size_t MACRO_STORE_MAX_BYTES = (size_t)64 << 20;
// Reads the store into a new tree. 0 when the file cannot be opened (the tree is left as it
// was); otherwise 1, with every record read before a fault kept. Read from path when given. A
// store that stands but is refused (not a regular file, unreadable, longer than
// MACRO_STORE_MAX_BYTES) is kept: no save writes it.
BOOL load_macro_file(const std::string& path = {});
// The same reading over the bytes of a store held in memory (never 0 for a lack of file).
BOOL load_macro_bytes(const uint8_t* data, size_t size);
// The bytes the tree's store takes (what save_macro_to_file writes).
size_t macro_store_size();
// What adding the macro to the tree adds to the store: its node and its record.
size_t macro_store_cost(const ST_MACRO* macro);
// True when the store, grown by more bytes, is still one a start reads whole: what would take it
// past MACRO_STORE_MAX_BYTES (a new, copied, imported or downloaded macro or folder, a macro saved
// longer) is refused by the pages.
bool macro_store_has_room(size_t more);
// Writes the tree (depth-first, the root itself not written), clearing the editor marks. Atomic:
// a failed save leaves the previous file. 1 on success; 0, with nothing written, for a store its
// load refused and for a tree whose store a start would refuse (noted as not kept).
BOOL save_macro_to_file(const std::string& path = {});
// The bytes save_macro_to_file writes (the editor marks cleared the same way).
std::vector<uint8_t> macro_store_bytes();

// The macro file key: 16 bytes as four little-endian words. The default and the OPT key McrKey of
// Cfg.ini (32 hexadecimal digits, the bytes in order).
constexpr const char* MCR_KEY_DEFAULT = "9b7e5ac18d3f6e29a4c7b15e8f2d6a93";
// Reads McrKey from the INI file (the default when absent; a malformed value is logged and the
// default used). 1 when the value used came from the file.
BOOL load_mcr_key(const std::string& iniPath);
// Sets the key from 32 hexadecimal digits; 0 (nothing changes) when the text is not that.
BOOL set_mcr_key(const std::string& hex);
// TEA with 32 rounds on one 8-byte block (two little-endian words).
void tea_encipher(DWORD v[2], const DWORD k[4]);
void tea_decipher(DWORD v[2], const DWORD k[4]);
// Copy size bytes; then, only when size is a multiple of 8 (and not 0), encipher (decipher) the
// destination in place block by block with the macro file key. Nothing for a null argument.
void encrypt_mcr_buffer(const void* src, void* dst, size_t size);
void decrypt_mcr_buffer(const void* src, void* dst, size_t size);
