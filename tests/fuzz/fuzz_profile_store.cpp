// Fuzz target: profile.dct reading of arbitrary bytes for a keyboard, a mouse and a record
// without a parameter block; every loaded index must lie inside the record and the definition.
// The same bytes read from a file (on tmpfs) give the same profiles; a file read only in part has
// its bytes kept whole beside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/profile.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Check(const CProList& list, const ST_DEV& dev) {
    for (ST_PROFILE* p : list.list.Items<ST_PROFILE>()) {
        if (p->nCurLayer >= PROFILE_LAYERS || p->szName[PROFILE_NAME_UNITS - 1] != 0) abort();
        if (dev.nDevType == DEV_TYPE_KEYBOARD) {
            if (p->kb.nLedIndex >= PROFILE_LED_ROWS || p->kb.nColorSet >= PROFILE_COLOR_SETS ||
                p->kb.nSideLedIndex >= PROFILE_SIDE_ROWS || p->kb.nSleepIndex >= PROFILE_SLEEP_ENTRIES)
                abort();
        } else {
            if (p->ms.nLedIndex >= PROFILE_LED_ROWS || p->ms.nDpiLevels < 1 || p->ms.nDpiLevels > PROFILE_DPI_LEVELS ||
                p->ms.nLiftOffIndex < 0 || p->ms.nLiftOffIndex >= PROFILE_LOD_ENTRIES || p->ms.nDebounceIndex < 0 ||
                p->ms.nDebounceIndex >= PROFILE_DEBOUNCE_ENTRIES || p->ms.nSleepIndex >= PROFILE_SLEEP_ENTRIES)
                abort();
            for (const ST_LEDPARAM& row : p->ms.led)
                if (row.nClrNum > LEDPARAM_COLORS) abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ST_DEV kb, ms, bare;
    fuzz::SampleKeyboard(kb);
    fuzz::SampleMouse(ms);
    bare.nDevType = DEV_TYPE_MOUSE;
    for (ST_DEV* dev : {&kb, &ms, &bare}) {
        CProList list;
        const int n = load_profiles_bytes(&list, data, size, dev);
        Check(list, *dev);
        if (list.pCurPro && !find_profile(&list, list.pCurPro->dwID)) abort();
        const std::filesystem::path& file = fuzz::InputFile("quill-fuzz-profile", ".dct");
        fuzz::WriteInput(file, data, size);
        CProList fromFile;
        if (load_profiles(&fromFile, file.string(), dev) != n || fromFile.list.count != list.list.count) abort();
        fuzz::CheckStoreCopies(data, size);
        MYLIST_NODE* a = list.list.head;
        for (MYLIST_NODE* b = fromFile.list.head; a && b; a = a->next, b = b->next)
            if (std::memcmp(a->item, b->item, sizeof(ST_PROFILE)) != 0) abort();
        if ((list.pCurPro == nullptr) != (fromFile.pCurPro == nullptr) ||
            (list.pCurPro && list.pCurPro->dwID != fromFile.pCurPro->dwID))
            abort();
    }
    return 0;
}
