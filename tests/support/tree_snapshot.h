// Every entry of a folder tree, to compare before and after a test's steps: each path (below the
// top) with its type, mode and a digest of its content (a link's target text; a folder's only
// its type and mode). Links are never followed, FIFOs never opened.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

using TreeSnapshot = std::map<std::string, std::string>;

// skip(relative path) leaves an entry (and what is below it) out.
inline TreeSnapshot SnapshotTree(const std::string& top,
                                 const std::function<bool(const std::string&)>& skip = nullptr) {
    TreeSnapshot out;
    std::function<void(const std::string&)> walk = [&](const std::string& rel) {
        const std::string at = rel.empty() ? top : top + "/" + rel;
        DIR* d = opendir(at.c_str());
        if (!d) return;
        std::vector<std::string> names;
        while (dirent* e = readdir(d))
            if (std::string n = e->d_name; n != "." && n != "..") names.push_back(n);
        closedir(d);
        for (const std::string& n : names) {
            const std::string r = rel.empty() ? n : rel + "/" + n, full = top + "/" + r;
            if (skip && skip(r)) continue;
            struct stat st {};
            if (lstat(full.c_str(), &st) != 0) continue;
            char mode[16];
            std::snprintf(mode, sizeof mode, " %04o", (unsigned)(st.st_mode & 07777));
            std::string what;
            if (S_ISDIR(st.st_mode)) {
                what = "folder";
            } else if (S_ISLNK(st.st_mode)) {
                char target[4096];
                const ssize_t k = readlink(full.c_str(), target, sizeof target);
                what = "link to " + std::string(target, k > 0 ? (size_t)k : 0);
            } else if (S_ISREG(st.st_mode)) {
                std::ifstream in(full, std::ios::binary);
                const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                what = "file of " + std::to_string(bytes.size()) + " bytes, hash " +
                       std::to_string(std::hash<std::string>{}(bytes));
            } else {
                what = S_ISFIFO(st.st_mode) ? "fifo" : "other";
            }
            out[r] = what + mode;
            if (S_ISDIR(st.st_mode)) walk(r);
        }
    };
    walk("");
    return out;
}

}  // namespace testing_support
