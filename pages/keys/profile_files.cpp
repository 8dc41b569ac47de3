#include "pages/keys/profile_files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/keytable.h"
#include "core/log.h"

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
