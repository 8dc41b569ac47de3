#include "core/helpers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "platform/base/files.h"
#include "platform/base/ini.h"
#include "platform/base/msgbox.h"
#include "platform/base/private_folder.h"
#include "platform/base/process.h"
#include "platform/base/text.h"
#include "platform/base/xdg.h"

COLORREF blend_color(COLORREF start, COLORREF end, int n, int i) {
    if (n == 0) return start & 0x00FFFFFF;
    COLORREF out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        int s = (int)((start >> shift) & 0xFF);
        int e = (int)((end >> shift) & 0xFF);
        float v = (float)s + (float)i * (float)(e - s) / (float)n;
        out |= ((COLORREF)(int)v & 0xFF) << shift;
    }
    return out;
}

COLORREF gradient_color(int n, const COLORREF* colors, int length, int position) {
    if (!colors || n <= 0) return 0;
    if (n <= 1) return colors[0];
    float segment = (float)length / (float)(n - 1);
    if ((int)segment <= 0) return colors[0];
    int k = (int)((float)position / segment);
    if (k < 0) k = 0;
    if (k > n - 2) k = n - 2;
    return blend_color(colors[k], colors[k + 1], (int)segment, (int)((float)position - (float)k * segment));
}

COLORREF scale_color(COLORREF color, int level) {
    COLORREF out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int v = (int)((color >> shift) & 0xFF) * level / 10;
        out |= ((COLORREF)v & 0xFF) << shift;
    }
    return out;
}

namespace {

// The platform's strtoul on a 32-bit unsigned long: leading white space, optional sign, "0x" in
// base 16, overflow gives 0xFFFFFFFF, a minus sign negates modulo 2^32. *end points behind the
// number, or at the start when there is none.
uint32_t StrToUl32(const char* s, int base, const char** end) {
    const char* p = s;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') {
        neg = *p == '-';
        ++p;
    }
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isxdigit((unsigned char)p[2])) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    uint64_t v = 0;
    bool overflow = false, any = false;
    for (;; ++p) {
        int d;
        char c = *p;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            d = c - 'A' + 10;
        else
            break;
        if (d >= base) break;
        any = true;
        v = v * (uint64_t)base + (uint64_t)d;
        if (v > 0xFFFFFFFFull) {
            overflow = true;
            v = 0xFFFFFFFFull;
        }
    }
    if (!any) {
        *end = s;
        return 0;
    }
    *end = p;
    if (overflow) return 0xFFFFFFFFu;
    uint32_t r = (uint32_t)v;
    return neg ? 0u - r : r;
}

template <typename T>
int ParseList(int base, T* values, const char* text, int capacity) {
    if (!text) return 0;
    std::string buf = base::TruncateBytes(text, 2047);
    int count = 0;
    size_t pos = 0;
    while (pos <= buf.size()) {
        size_t comma = buf.find(',', pos);
        if (comma == std::string::npos) comma = buf.size();
        std::string piece = buf.substr(pos, comma - pos);
        pos = comma + 1;
        if (piece.empty()) {
            if (comma == buf.size()) break;
            continue;
        }
        if (values && count >= capacity) break;
        const char* end = nullptr;
        uint32_t v = StrToUl32(piece.c_str(), base, &end);
        if (*end != 0) break;
        if (values) values[count] = (T)v;
        ++count;
    }
    return count;
}

}  // namespace

int parse_int_list(int base, uint32_t* values, const char* text, int capacity) {
    return ParseList<uint32_t>(base, values, text, capacity);
}

int parse_byte_list(int base, BYTE* values, const char* text, int capacity) {
    return ParseList<BYTE>(base, values, text, capacity);
}

BOOL read_ini_rect(const std::string& iniPath, RECT* rect, const char* key) {
    if (!rect) return 0;
    std::string v = base::IniGetString(iniPath, "OPT", key, "", 49);
    if (v.empty()) return 0;
    uint32_t n[4];
    if (parse_int_list(10, n, v.c_str(), 4) < 4) {
        base::ShowMessage("Wrong rect num", "Error", MB_OK);
        return 0;
    }
    *rect = RECT{(LONG)n[0], (LONG)n[1], (LONG)n[2], (LONG)n[3]};
    return 1;
}

BOOL read_ini_point(const std::string& iniPath, LONG defX, POINT* point, LONG defY, const char* key) {
    if (!point) return 0;
    *point = POINT{defX, defY};
    std::string v = base::IniGetString(iniPath, "OPT", key, "", 49);
    if (v.empty()) return 0;
    uint32_t n[2];
    if (parse_int_list(10, n, v.c_str(), 2) < 2) {
        base::ShowMessage("Wrong POINT num", "Error", MB_OK);
        return 0;
    }
    *point = POINT{(LONG)n[0], (LONG)n[1]};
    return 1;
}

void make_data_dir() {
    std::string root = base::XdgDataHome();
    if (root.empty()) {
        base::ShowMessage("APPDATA=NULL", "Error", MB_OK);
        szDataDir.clear();
        return;
    }
    szDataDir = base::TruncateUtf16Units(base::PathJoin(root, gVar.appdir) + "/", 259);
    pfnLog("Mk AppData=%s", szDataDir.c_str());
    int err = 0;
    bool foreign = false;
    if (!base::DirExists(szDataDir)) {
        // Parents too: on a fresh account the XDG data folder itself may be missing.
        if (!base::MakeDirs(szDataDir, 0700)) {
            err = errno ? errno : EACCES;
            pfnLog("CreateDirectory err=%d", err);
        }
    }
    if (!err) {
        // Nobody else may change what the path leads to: were the data folder's parents another
        // user's, or writable by others, that user could put a folder of their own in its place
        // while the program runs, and the exit would write the stores into it. Such a folder is
        // not used at all, as one that cannot be written.
        std::string folder = szDataDir;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        std::string why;
        if (!base::FolderPathIsGuarded(root, base::DirName(folder), &why)) {
            err = EACCES;
            foreign = true;
            pfnLog("Data folder refused (%s): %s", why.c_str(), szDataDir.c_str());
        }
    }
    if (!err) {
        // The user's own folder alone: the group's and others' rights are taken off (a narrower
        // folder is the user's choice and stays); another user's is not used at all (nothing of
        // it is read or written), as one that cannot be written.
        bool narrowed = false;
        if (!base::KeepFolderOwn(szDataDir, &narrowed)) {
            err = errno ? errno : EACCES;
            // Whatever kept the look from telling the folder is the user's: not used.
            foreign = true;
            pfnLog("Data folder refused, err=%d: %s", err, szDataDir.c_str());
        } else if (narrowed) {
            pfnLog("Data folder narrowed to the user alone: %s", szDataDir.c_str());
        }
    }
    if (!err) {
        // A file of a fresh name is made and removed: a read-only file system or a foreign folder
        // refuses it, whatever the permission bits say.
        errno = 0;
        if (!base::FolderTakesNewFiles(szDataDir)) err = errno ? errno : EACCES;
    }
    if (err) {
        // Told once at start: the log on the desktop may not be writable either.
        fprintf(stderr, "quill: the data folder %s cannot be written (%s): settings will not be kept\n",
                szDataDir.c_str(), std::strerror(err));
        base::ShowMessage("The data folder " + szDataDir + " cannot be written. Settings will not be kept.", "Quill",
                          MB_OK | MB_ICONWARNING);
        // A folder not known to be the user's own is not used: its stores are neither read nor
        // written.
        if (foreign) szDataDir.clear();
    }
}

DWORD swap32(DWORD v) {
    return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | ((v >> 24) & 0xFFu);
}

int get_os_version() { return 7; }

BOOL is_user_admin() { return base::RunsAsRoot() ? 1 : 0; }

BOOL run_as_admin(const std::string& /*programPath*/) { return 0; }

void set_dpi_aware() {}
