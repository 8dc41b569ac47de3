// The skin image cache: every skinned window asks for its images by bare file name; the cache
// finds the file anywhere below skins/ of the program folder (depth first, each folder in the
// order the platform's sorted listing gives), decodes it once and hands every later request for
// the same name (compared without regard to case) the same image. UI thread only.
//
// A requested name longer than 24 characters is refused (none, nothing cached): the stored name
// holds 24 characters, so such a name could never match its own entry and would be decoded anew
// on every request.
#pragma once

#include <string>

#include "core/devlist.h"
#include "platform/ui/bitmap.h"

constexpr int SKIN_NAME_MAX = 24;

struct ST_SKINENTRY {
    char16_t name[SKIN_NAME_MAX + 1];  // as the caller wrote it, zero-terminated
    ui::Bitmap* image;                 // owned by the cache
};

class CSkinList {
public:
    CSkinList() { m_list.SetOwningTyped<ST_SKINENTRY>(&release_skin_entry); }
    virtual ~CSkinList() { m_list.RemoveAll(); }
    CSkinList(const CSkinList&) = delete;
    CSkinList& operator=(const CSkinList&) = delete;

    static void release_skin_entry(void* entry);

    CMyList m_list;
};

// The process-wide cache; the main window's destroy empties it (m_list.RemoveAll()).
extern CSkinList gSkinList;

// The cached image of that name, loading it on first use; none when no file of that name below
// skins/ decodes. copy: the first load keeps a private 32-bit copy one pixel wider and taller
// (transparent extra column and row) instead of the decoded image. The caller never frees it.
ui::Bitmap* find_skin_image(const std::string& name, bool copy);

// The image find_skin_image would find for that name, not kept in this cache but shared through
// the decoded-file cache (skin_cache.h) while anybody uses its pixels (empty when none): for a
// picture of the window's size that its windows hold only while they need it. The same length
// rule as find_skin_image.
ui::Bitmap load_skin_image(const std::string& name);

// Searches folder (and every sub-folder not beginning with "." or "$") for files of that name
// and appends each one that decodes. A folder path of 257 characters or more is not searched.
// The folder's names are read once into an index and looked up in memory; a name the index does
// not hold reads the folder again when a folder's modification time says it changed.
void search_skin_folder(const std::string& folder, const std::string& name, bool copy);

// Appends a copy of the entry; the new entry, or none when it cannot be added.
ST_SKINENTRY* add_skin_entry(const ST_SKINENTRY& entry);

// The list's item callback: destroys the entry's image.
inline void release_skin_entry(void* entry) { CSkinList::release_skin_entry(entry); }
