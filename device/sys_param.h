// System values for keyboards: the 14-byte packet of the master volume, the processor and memory
// load and the local date and time, written with the device's SetScreenParam (command 0x0B of the
// Tarn keyboard and of a Moss device), and the two threads that send it:
// - SysParam_Thread, periodic, for a keyboard whose definition gives SendSysParam above 0 and
//   SyncMask with bit 1 (volume) or bit 2 (processor and memory load): it sends whenever a
//   measured value changed. A value counts as sent only once a write succeeded, so a packet the
//   device did not take (busy, offline, a failed write) goes out again on the next period.
// - InitScreenParamThread, one-shot, for SendTimeOnOpenKB: 2 s after the start, time and volume
//   once.
// Both wait on a stop event and are joined by Stop (the owner's exit sequence, or a new start).
//
// The readings come from the platform services (audio::GetEndpointVolume, sys::GetSystemLoad, the
// process clock's local time), which tests replace.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "core/hid_dev.h"
#include "platform/base/sync.h"
#include "platform/base/types.h"
#include "platform/sys/system_load.h"

struct ST_DEV;

constexpr int32_t SYS_PARAM_LEN = 14;
// SyncMask bits.
constexpr WORD SYNC_VOLUME = 0x02;
constexpr WORD SYNC_LOAD = 0x04;
// The first packet of SysParam_Thread and the one of InitScreenParamThread wait this long.
constexpr DWORD SYS_PARAM_START_DELAY_MS = 2000;

// The processor-load state of one thread: the first-call flag and the previous counters.
struct ST_CPU_STATE {
    int32_t bFirst = 1;
    sys::CpuTimes prev;
};

// The packet: volume, processor load, memory load, year (little-endian), month, day, hour, minute,
// second, day of the week (0 = Sunday), three zeros.
void build_sys_param(BYTE* packet, int32_t cpu, int32_t volume, int32_t memory, const SYSTEMTIME& t);
// The device's SetScreenParam with the packet; 0 without a device.
int32_t send_sys_param(CHidDev* dev, int32_t cpu, int32_t volume, int32_t memory, const SYSTEMTIME& t);
// 1 with *out the master volume 0-100; 0 when it cannot be read (*out untouched). The first failure
// after a success (or the start) is logged.
int32_t get_system_volume(int32_t* out);
// The processor load 0-100 since the previous call of the same state; 0 on the first call and
// when the counters cannot be read.
int32_t cpu_usage_by_pdh(ST_CPU_STATE* state);
// The physical memory load 0-100; 0 when it cannot be read.
int32_t get_memory_load();

// What SysParam_Thread works with, taken from the record at its start.
struct ST_SYSPARAM_ARGS {
    std::shared_ptr<CHidDev> dev;
    WORD nSendSysParam = 0;  // period in ms
    WORD nSyncMask = 0;
};

// The thread body; returns when stop is set (looked at in every wait).
void SysParam_Thread(const ST_SYSPARAM_ARGS& args, base::Event* stop);
// The one-shot body; returns early when stop is set during its start delay.
void InitScreenParam_Body(std::shared_ptr<CHidDev> dev, base::Event* stop);

// 1 when the record's definition asks for SysParam_Thread.
int32_t wants_sys_param_thread(const ST_DEV* record);

// One running SysParam_Thread, started and stopped by its owner on the UI thread.
class CSysParamThread {
public:
    CSysParamThread() = default;
    ~CSysParamThread() { Stop(); }
    CSysParamThread(const CSysParamThread&) = delete;
    CSysParamThread& operator=(const CSysParamThread&) = delete;

    // Stops a running thread, then starts one for the record and its device object when the
    // record's definition asks for it. 1 when a thread was started.
    int32_t Start(ST_DEV* record, std::shared_ptr<CHidDev> dev);
    // Signals the thread and joins it; nothing when none runs.
    void Stop();
    bool Running() const { return running_; }
    ST_DEV* Record() const { return record_; }
    CHidDev* Device() const { return dev_.get(); }

private:
    base::Event stop_{true, false};
    base::Thread thread_;
    bool running_ = false;
    ST_DEV* record_ = nullptr;
    std::shared_ptr<CHidDev> dev_;
};

// The one-shot InitScreenParamThread; a new start stops and joins the one before.
class CInitScreenParamThread {
public:
    CInitScreenParamThread() = default;
    ~CInitScreenParamThread() { Stop(); }
    CInitScreenParamThread(const CInitScreenParamThread&) = delete;
    CInitScreenParamThread& operator=(const CInitScreenParamThread&) = delete;

    void Start(std::shared_ptr<CHidDev> dev);
    void Stop();

private:
    base::Event stop_{true, false};
    base::Thread thread_;
};
