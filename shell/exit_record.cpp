#include "shell/exit_record.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/config.h"
#include "core/log.h"
#include "core/ui_text.h"
#include "platform/base/files.h"

namespace {

void AddOnce(std::vector<std::string>& v, std::string s) {
    if (!s.empty() && std::find(v.begin(), v.end(), s) == v.end()) v.push_back(std::move(s));
}

// The text of the key with "%s" replaced by the names, one a line.
std::string Listed(const char* key, const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) list += "\n" + n;
    std::string text = get_ui_text(key);
    const size_t at = text.find("%s");
    if (at == std::string::npos) return text + list;
    return text.replace(at, 2, list);
}

// A regular file (or a link) under the record's name is removed; anything else stands.
void RemoveRecord(const std::string& path) {
    if (base::FileExists(path) && std::remove(path.c_str()) != 0)
        pfnLog("The record of the last exit could not be removed, err=%d: %s", errno, path.c_str());
}

}  // namespace

std::string exit_record_text(const ST_EXITRECORD& r) {
    std::string text;
    for (const std::string& s : r.stores) text += "store " + s + "\n";
    for (const std::string& d : r.devices) text += "device " + d + "\n";
    return text;
}

ST_EXITRECORD parse_exit_record(std::string_view text) {
    ST_EXITRECORD r;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        // A last line without its end was cut off: it is not read.
        if (end == std::string_view::npos) break;
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        for (auto [kind, into] :
             {std::pair{std::string_view("store "), &r.stores}, std::pair{std::string_view("device "), &r.devices}})
            if (line.size() > kind.size() && line.substr(0, kind.size()) == kind &&
                line.find('\0') == std::string_view::npos)
                AddOnce(*into, std::string(line.substr(kind.size())));
    }
    return r;
}

ST_EXITRECORD take_exit_record() {
    const std::string path = data_file_path(kExitRecordName);
    if (path.empty()) return {};
    ST_EXITRECORD r;
    if (base::FileExists(path)) {
        if (auto text = base::ReadFileText(path, kExitRecordMaxBytes)) r = parse_exit_record(*text);
        RemoveRecord(path);
    }
    // The room: blank lines, which tell nothing when an exit that never came leaves them.
    const std::string room(kExitRecordRoom, '\n');
    if (!base::AtomicWriteFile(path, room.data(), room.size()))
        pfnLog("No room for the record of the exit, err=%d: %s", errno, path.c_str());
    return r;
}

bool write_exit_record(const ST_EXITRECORD& r) {
    const std::string path = data_file_path(kExitRecordName);
    if (path.empty()) return false;
    // The room goes first: on a full folder its space is what the record is written in.
    RemoveRecord(path);
    if (r.Empty()) return true;
    const std::string text = exit_record_text(r);
    if (base::AtomicWriteFile(path, text.data(), text.size())) return true;
    pfnLog("The record of what this exit did not keep could not be written, err=%d: %s", errno, path.c_str());
    return false;
}

std::string exit_record_box_text(const ST_EXITRECORD& r) {
    std::string text;
    if (!r.stores.empty()) text = Listed("tc_exit_not_kept", r.stores);
    if (!r.devices.empty()) text += (text.empty() ? "" : "\n\n") + Listed("tc_exit_not_applied", r.devices);
    return text;
}
