// A umockdev testbed that serves emulated HID interfaces as real hidraw nodes: sysfs entries with
// the interfaces' report descriptors, and ioctl/read/write handlers on /dev/hidrawN that route to
// the same emulators the sim host runs. Plug and unplug send uevents. Needs umockdev-wrapper.
#pragma once

#include <memory>
#include <string>

#include "platform/hid/sim/sim_host.h"

struct HarnessNode;

class UmockdevHarness {
public:
    UmockdevHarness();
    ~UmockdevHarness();
    UmockdevHarness(const UmockdevHarness&) = delete;
    UmockdevHarness& operator=(const UmockdevHarness&) = delete;

    // Adds the interface as a new USB interface with its hid and hidraw devices; returns the
    // devnode ("/dev/hidrawN"). Monitors see an "add" uevent.
    std::string Plug(std::shared_ptr<hid::sim::SimInterface> iface);
    // The interface leaves in hidraw's order: from then on ioctls and writes fail with ENODEV and
    // reads (pending and later) with EIO, and then the "remove" uevent is sent.
    void Unplug(hid::sim::SimInterface* iface);

    // Fault knob: while an object of this class lives, opening the node from the current thread is
    // refused by the file system (EACCES), as for a user without the udev rule: the node's mode
    // gives nobody any right, and as root, whom modes refuse nothing, the thread's file-system user
    // becomes an unprivileged one.
    class DenyAccess {
    public:
        DenyAccess(UmockdevHarness& h, const std::string& devnode);
        ~DenyAccess();

    private:
        int oldFsuid_;
        std::string root_, file_, sock_;
        unsigned oldMode_, oldSockMode_;
    };

    // Fault knob: while an object of this class lives, the node's reads are neither answered nor
    // failed, as for a reader thread the scheduler has not run yet. An unplug meanwhile still
    // fails ioctls and writes at once and sends its uevent; the reads fail when the object ends.
    class StallReads {
    public:
        StallReads(UmockdevHarness& h, const std::string& devnode);
        ~StallReads();

    private:
        HarnessNode* node_;
    };

    static bool InMockEnvironment();
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};
