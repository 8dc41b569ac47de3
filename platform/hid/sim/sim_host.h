// The simulated HID host: firmware emulators live in-process behind the same backend interface as
// hidraw. Each emulated interface (SimInterface) stands for one hidraw node: it has a real report
// descriptor, which the host parses with the same parser as hidraw, and answers output and feature
// reports on the caller's thread; input reports it emits reach every open handle of the collection
// that owns their report id.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid/hid.h"

namespace hid::sim {

class SimInterface;

// Where an emulated interface sends its input reports and its unplug: the sim host, or the
// umockdev harness that serves the same emulator through /dev/hidrawN.
class SimPort {
public:
    virtual ~SimPort() = default;
    virtual void OnInput(SimInterface* iface, const BYTE* data, size_t length) = 0;
    virtual void OnUnplug(SimInterface* iface) = 0;
};

class SimInterface {
public:
    SimInterface(WORD vid, WORD pid, WORD version, std::vector<BYTE> descriptor);
    virtual ~SimInterface();
    SimInterface(const SimInterface&) = delete;
    SimInterface& operator=(const SimInterface&) = delete;

    WORD Vid() const { return vid_; }
    WORD Pid() const { return pid_; }
    WORD Version() const { return version_; }
    const std::vector<BYTE>& Descriptor() const { return descriptor_; }

    // Host to device, on the caller's thread; buffers carry the report id in byte 0. The default
    // answers refuse the call like a device without such reports (IoError).
    virtual HidError OnWrite(const BYTE* data, size_t length);
    virtual HidError OnSetFeature(const BYTE* data, size_t length);
    // buffer[0] holds the requested report id; the host has zeroed the rest.
    virtual HidError OnGetFeature(BYTE* buffer, size_t length);

    // Device to host.
    void EmitInput(const BYTE* data, size_t length);
    // The device leaves the bus: open handles fail with NotConnected from now on.
    void Unplug();
    bool Plugged() const;

    // Set by the host or the harness that serves this interface (nullptr detaches).
    void AttachPort(SimPort* port);

private:
    WORD vid_, pid_, version_;
    std::vector<BYTE> descriptor_;
    mutable std::mutex portMu_;
    SimPort* port_ = nullptr;
    bool plugged_ = true;
};

// The scenario loader fills the host from a scenario file (the sim library registers it).
using SimScenarioLoader = std::function<bool(const std::string& scenarioPath)>;

class SimHost final : public HidBackend, private SimPort {
public:
    SimHost();
    ~SimHost() override;
    // The host the process uses when QUILL_HID=sim.
    static SimHost& Instance();

    const char* Name() const override { return "sim"; }
    std::vector<HidDeviceInfo> Enumerate() override;
    HidError Open(const std::string& path, std::shared_ptr<HidDevice>* out) override;
    std::unique_ptr<HidMonitor> StartMonitor(HidNoticeFn notify) override;

    // Plugs an interface in as a new node ("sim/hidraw<N>"); returns the node path, or "" when its
    // descriptor does not parse. Monitors get an arrival notice.
    std::string Plug(std::shared_ptr<SimInterface> iface);
    // Pulls an interface out (the same as the interface's own Unplug).
    void Unplug(SimInterface* iface);
    // Removes every interface (tests).
    void Clear();
    // The node path of a plugged interface ("" when not plugged).
    std::string NodeOf(const SimInterface* iface);
    std::vector<std::shared_ptr<SimInterface>> Interfaces();
    // Reads waiting for an input report on the open handles of a plugged interface (tests wait for
    // a driver's reader thread to be at its read before they let the device speak).
    int ReadsWaiting(const SimInterface* iface);

private:
    struct Node;
    struct Monitor;
    class OpenDevice;
    void OnInput(SimInterface* iface, const BYTE* data, size_t length) override;
    void OnUnplug(SimInterface* iface) override;
    void Notify(const HidNotice& n);

    std::mutex mu_;
    std::vector<std::shared_ptr<Node>> nodes_;
    std::vector<Monitor*> monitors_;
    int nextNode_ = 0;
};

// Registers the scenario loader. When QUILL_HID=sim and QUILL_SIM names a file, the scenario is
// loaded into SimHost::Instance() at once (once per process). Returns the loader's result, or
// true when nothing had to be loaded.
bool SetSimScenarioLoader(SimScenarioLoader loader);

// While an interface's OnWrite, OnSetFeature or OnGetFeature runs, the handle the call came
// through (a number that stays the same for one open handle); 0 outside them and for an interface
// that the host does not serve (the umockdev harness). An emulator of a receiver shared by several
// devices of the host can tell their handles apart with it.
uintptr_t CurrentOpener();

}  // namespace hid::sim
