// The hidraw backend: libudev enumeration and monitor of the hidraw subsystem, report descriptors
// from sysfs parsed by our own parser, /dev/hidrawN with read, write and the feature ioctls.
//
// Every node that has open collections has one reader thread on its own file descriptor, blocked
// in read() (poll is not used: it reports nothing on umockdev's emulated nodes); the reports it
// reads are copied to every open handle of the collection that owns their report id. Writes and
// feature reports go through a second descriptor, so they never queue behind the blocked read.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid/hid.h"
#include "platform/hid/report_descriptor.h"

namespace hid {

class HidrawBackend final : public HidBackend {
public:
    HidrawBackend();
    ~HidrawBackend() override;
    const char* Name() const override { return "hidraw"; }
    std::vector<HidDeviceInfo> Enumerate() override;
    HidError Open(const std::string& path, std::shared_ptr<HidDevice>* out) override;
    std::unique_ptr<HidMonitor> StartMonitor(HidNoticeFn notify) override;

    struct NodeState;

private:
    std::mutex mu_;
    std::vector<std::weak_ptr<NodeState>> nodes_;
};

// What the reader of a node does with what one read() gave: the report as its handles get it (the
// report-id byte first: 0 put before the bytes of a descriptor without ids) and the collection
// whose handles get it; -1 when no input report of the descriptor has that id, or nothing was read.
int RouteInputReport(const ParsedDescriptor& desc, const BYTE* data, size_t n, std::vector<BYTE>* report);

// Maps a system error number to the HID layer's error.
HidError HidErrorFromErrno(int err);

}  // namespace hid
