// Things another program (or another user) may put under a name the program writes: a hard link
// to a file that matters, a symbolic link to it, a FIFO nobody reads, a link to a device, a
// folder. With what stood there, and a way to run a step that must never wait on a FIFO.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/base/files.h"

namespace testing_support {

enum class Planted { HardLink, SymLink, Fifo, DeviceLink, Folder };
inline constexpr Planted kEveryPlanted[] = {Planted::HardLink, Planted::SymLink, Planted::Fifo, Planted::DeviceLink,
                                            Planted::Folder};

inline const char* PlantedName(Planted p) {
    switch (p) {
        case Planted::HardLink:
            return "a hard link";
        case Planted::SymLink:
            return "a symbolic link";
        case Planted::Fifo:
            return "a FIFO";
        case Planted::DeviceLink:
            return "a link to a device";
        case Planted::Folder:
            return "a folder";
    }
    return "?";
}

// Puts the thing at path (whose folder exists; nothing stands there yet); the links lead to
// target. false when it could not be made.
inline bool Plant(Planted p, const std::string& path, const std::string& target) {
    switch (p) {
        case Planted::HardLink:
            return link(target.c_str(), path.c_str()) == 0;
        case Planted::SymLink:
            return symlink(target.c_str(), path.c_str()) == 0;
        case Planted::Fifo:
            return mkfifo(path.c_str(), 0600) == 0;
        case Planted::DeviceLink:
            return symlink("/dev/null", path.c_str()) == 0;
        case Planted::Folder:
            return mkdir(path.c_str(), 0700) == 0;
    }
    return false;
}

// What stands at a path, never opening a FIFO or following a link: the same thing is there with
// the same bytes and mode when two of these are equal.
inline std::string Standing(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "nothing";
    std::string s = std::to_string((unsigned long)st.st_ino) + " mode " + std::to_string(st.st_mode & 07777);
    if (S_ISREG(st.st_mode)) {
        s += " file " + base::ReadFileText(path, base::kNoSizeBound).value_or("<unreadable>");
    } else if (S_ISLNK(st.st_mode)) {
        char buf[4096];
        const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
        s += " link " + std::string(buf, n > 0 ? (size_t)n : 0);
    } else {
        s += S_ISFIFO(st.st_mode) ? " fifo" : S_ISDIR(st.st_mode) ? " folder" : " other";
    }
    return s;
}

// Runs step on a thread of its own. Should it wait on the FIFO at fifo (opened by a step that
// waits for the other end), the FIFO is opened from here after a generous while, which lets the
// step go on, and true is returned: the step waited. false when it ended by itself.
template <class Step>
bool WaitsOnFifo(Step step, const std::string& fifo) {
    std::packaged_task<void()> task(step);
    std::future<void> done = task.get_future();
    std::thread t(std::move(task));
    bool waited = false;
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        waited = true;
        // Both ends, without waiting: the step's open (for reading or for writing) then goes on.
        // The writing end is closed at once, so that a step that reads meets the end of the data;
        // the reading end stays until the step is done, so that one that writes is not killed.
        const int r = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) close(w);
        done.wait();
        if (r >= 0) close(r);
    }
    t.join();
    return waited;
}

}  // namespace testing_support
