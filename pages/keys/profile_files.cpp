#include "pages/keys/profile_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "controls/msg_dlg.h"
#include "core/keytable.h"
#include "core/log.h"
#include "core/ui_text.h"
#include "platform/base/files.h"
#include "platform/base/text.h"

int collect_profile_macros(const ST_PROFILE* profile, std::vector<ST_MACRO*>* list) {
    if (!profile || !list) return 0;
    const size_t before = list->size();
    const CMyList* top = g_pMacroRoot ? g_pMacroRoot->pChildren : nullptr;
    for (int l = 0; l < PROFILE_LAYERS; ++l)
        for (int k = 0; k < PROFILE_KEYS; ++k) {
            const ST_KEYINFO& rec = profile->key[l][k];
            if (keyinfo_class(rec) != FUN_CLASS_MACRO || rec.dwMacroID == MACRO_ROOT_ID) continue;
            CMacroNode* node = find_macro_node(top, rec.dwMacroID);
            ST_MACRO* m = node ? node->pData : nullptr;
            if (!m) continue;
            m->dwMark = 0;
            if (std::find(list->begin() + (long)before, list->end(), m) == list->end()) list->push_back(m);
        }
    return (int)(list->size() - before);
}

std::vector<uint8_t> profile_file_bytes(const ST_PROFILE& profile) {
    std::vector<uint8_t> out(sizeof(ST_PROFILE));
    std::memcpy(out.data(), &profile, sizeof(ST_PROFILE));
    std::vector<ST_MACRO*> macros;
    collect_profile_macros(&profile, &macros);
    for (const ST_MACRO* m : macros) {
        const size_t size = macro_data_size(m);
        pfnLog("write macro: %s, id=%x, size=%d", macro_name(m).c_str(), m->dwID, (int)size);
        const size_t at = out.size();
        out.resize(at + size);
        std::memcpy(out.data() + at, m, size);
    }
    return out;
}

ST_KVX_FILE::~ST_KVX_FILE() {
    for (ST_MACRO* m : macros) std::free(m);
}

bool parse_profile_file(const uint8_t* data, size_t size, const ST_DEV* dev, ST_KVX_FILE* out) {
    if (!data || !out || size < sizeof(ST_PROFILE)) return false;
    std::memcpy(&out->profile, data, sizeof(ST_PROFILE));
    if (out->profile.dwCfgNumber != CFG_NUMBER) return false;
    bound_profile(&out->profile, dev);
    out->profile.szName[PROFILE_NAME_UNITS - 1] = 0;
    size_t at = sizeof(ST_PROFILE);
    while (size - at >= MACRO_HEAD_SIZE) {
        ST_MACRO head;
        std::memcpy(&head, data + at, MACRO_HEAD_SIZE);
        if (head.dwMagic != MACRO_MAGIC) break;
        // A record claiming more events than a macro holds ends the list like a cut one.
        if (head.nItemNum > MACRO_MAX_ITEMS) break;
        const size_t recSize = MACRO_HEAD_SIZE + 12 * (size_t)head.nItemNum;
        head.szName[MACRO_NAME_UNITS - 1] = 0;
        pfnLog("read macro: %s, id=%x, size=%d", macro_name(&head).c_str(), head.dwID, (int)recSize);
        if (size - at < recSize) break;
        // One whole macro more than a file of the program holds: the file is not one of its own.
        if (out->macros.size() == KVX_MAX_MACROS) {
            pfnLog("Import: more than %zu macros, the file is refused", KVX_MAX_MACROS);
            for (ST_MACRO* m : out->macros) std::free(m);
            out->macros.clear();
            return false;
        }
        auto* m = static_cast<ST_MACRO*>(std::malloc(recSize));
        if (!m) break;
        std::memcpy(m, data + at, recSize);
        m->szName[MACRO_NAME_UNITS - 1] = 0;
        // The closing event is the file's; a macro always ends with a zero one.
        std::memset(&m->item[m->nItemNum], 0, sizeof(ST_MACRO_ITEM));
        out->macros.push_back(m);
        pfnLog("    add macro: %s", macro_name(m).c_str());
        at += recSize;
    }
    return true;
}

namespace {

// Reads up to n bytes at the end of out; the count read (short at the end or on an error, with
// errno set).
size_t ReadSome(base::FileReader& f, std::vector<uint8_t>& out, size_t n) {
    const size_t at = out.size();
    out.resize(at + n);
    const int64_t got = f.ReadUpTo(out.data() + at, n);
    out.resize(at + (got > 0 ? (size_t)got : 0));
    return got > 0 ? (size_t)got : 0;
}

}  // namespace

ProfileFileStatus read_profile_file(const std::string& path, const ST_DEV* dev, ST_KVX_FILE* out, int* err) {
    int dummy = 0;
    int& e = err ? *err : dummy;
    e = 0;
    errno = 0;
    int64_t size = 0;
    base::FileReader f(path, &size);
    if (!f.IsOpen()) {
        e = errno ? errno : ENOENT;
        return PROFILE_FILE_OPEN_ERROR;
    }
    if ((uint64_t)size > KVX_FILE_MAX) {
        e = EFBIG;
        return PROFILE_FILE_READ_ERROR;
    }
    std::vector<uint8_t> bytes;
    errno = 0;
    if (ReadSome(f, bytes, sizeof(ST_PROFILE)) != sizeof(ST_PROFILE)) {
        e = errno;
        return PROFILE_FILE_READ_ERROR;
    }
    // The macros: a head, then its events; the first head without the magic ends the list (a
    // zero tail ends it at once), and the total never passes the bound (a file that grows). One
    // whole macro past the most a file holds refuses the file without reading on.
    bool tooMany = false;
    for (size_t macros = 0; bytes.size() + MACRO_HEAD_SIZE <= KVX_FILE_MAX; ++macros) {
        const size_t at = bytes.size();
        if (ReadSome(f, bytes, MACRO_HEAD_SIZE) != MACRO_HEAD_SIZE) break;
        ST_MACRO head;
        std::memcpy(&head, bytes.data() + at, MACRO_HEAD_SIZE);
        if (head.dwMagic != MACRO_MAGIC || head.nItemNum > MACRO_MAX_ITEMS) break;
        const size_t rest = 12 * (size_t)head.nItemNum;
        if (bytes.size() + rest > KVX_FILE_MAX || ReadSome(f, bytes, rest) != rest) break;
        if (macros == KVX_MAX_MACROS) {
            tooMany = true;  // the parse refuses it too
            break;
        }
    }
    if (!parse_profile_file(bytes.data(), bytes.size(), dev, out)) {
        e = tooMany ? EFBIG : 0;
        return PROFILE_FILE_READ_ERROR;
    }
    return PROFILE_FILE_OK;
}

bool read_profile_file_or_say(HWND owner, const std::string& path, const ST_DEV* dev, ST_KVX_FILE* out) {
    int err = 0;
    switch (read_profile_file(path, dev, out, &err)) {
        case PROFILE_FILE_OPEN_ERROR:
            show_msg_fmt(owner, "Open profile file failed. error=0x%x", (unsigned)err);
            return false;
        case PROFILE_FILE_READ_ERROR:
            show_msg_fmt(owner, "Read profile file failed. error=0x%x", (unsigned)err);
            return false;
        case PROFILE_FILE_OK:
            break;
    }
    return true;
}

size_t imported_macros_cost(const ST_KVX_FILE& file) {
    size_t n = sizeof(ST_MACRO_NODE);
    for (const ST_MACRO* m : file.macros) n += macro_store_cost(m);
    return n;
}

bool import_fits_or_say(HWND owner, const CProList* list, const ST_KVX_FILE& file) {
    const char* full = profile_store_full(list)                            ? "tc_store_full_profiles"
                       : !macro_store_has_room(imported_macros_cost(file)) ? "tc_store_full_macros"
                                                                           : nullptr;
    if (!full) return true;
    show_msg(get_ui_text(full), nullptr, owner);
    return false;
}

void add_imported_macros(ST_KVX_FILE* file, CMacroNode* folder, CTimeIdsInUse* inUse) {
    if (!file || !folder || !inUse) return;
    ST_PROFILE& p = file->profile;
    // The keys of each macro id as read, gathered once: a fresh id given to one macro never moves
    // another's keys, and each key is renumbered at most once.
    std::unordered_map<DWORD, std::vector<ST_KEYINFO*>> keysOf;
    for (int l = 0; l < PROFILE_LAYERS; ++l)
        for (int k = 0; k < PROFILE_KEYS; ++k)
            if (keyinfo_class(p.key[l][k]) == FUN_CLASS_MACRO) keysOf[p.key[l][k].dwMacroID].push_back(&p.key[l][k]);
    for (ST_MACRO* m : file->macros) {
        const DWORD newId = make_time_id(inUse);
        if (auto it = keysOf.find(m->dwID); it != keysOf.end()) {
            for (ST_KEYINFO* key : it->second) key->dwMacroID = newId;
            keysOf.erase(it);
        }
        m->dwID = newId;
        m->dwMark = 0;
        add_macro_data_to(folder, m);
    }
}

ProfileImportResult add_imported_profile(HWND owner, CProList* list, ST_KVX_FILE* file, const std::string& title,
                                         ST_PROFILE** added) {
    if (added) *added = nullptr;
    if (!list || !file || !import_fits_or_say(owner, list, *file)) return PROFILE_IMPORT_REFUSED;
    ST_PROFILE& p = file->profile;
    const std::string storedName = base::Utf16ToUtf8(p.szName);
    pfnLog("Start import: %s, size=%d", storedName.c_str(), (int)sizeof(ST_PROFILE));
    CMacroNode* folder = add_macro_folder(MACRO_ROOT_ID, storedName.c_str());
    if (!folder) return PROFILE_IMPORT_NO_FOLDER;
    CTimeIdsInUse inUse;
    add_imported_macros(file, folder, &inUse);
    p.dwID = make_time_id(&inUse);
    base::Utf8ToUtf16Field(title, p.szName, PROFILE_NAME_UNITS);
    ST_PROFILE* copy = add_profile(&p, list);
    if (added) *added = copy;
    return PROFILE_IMPORT_ADDED;
}
