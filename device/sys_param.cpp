/*
 * Takes system readings and the local time, packs them for a keyboard and sends them from two
 * kinds of thread. The periodic loop compares new readings with the last ones the device took; the
 * one-shot body sends a single packet with both loads as 0. Both thread classes own the stop event
 * their thread waits on, so Stop sets it before joining and Start resets it before launching.
 */
#include "device/sys_param.h"

#include <cstring>

#include "core/devlist.h"
#include "core/log.h"
#include "platform/audio/endpoint_volume.h"
#include "platform/base/clock.h"

namespace {

// The volume reading failed last time (so a lasting failure is logged once).
std::atomic<bool> g_volumeFailed{false};

}  // namespace

// The buffer must hold SYS_PARAM_LEN bytes. Values are cut to one byte without a range check, so
// the readings are limited to 0-100 beforehand. The year takes two bytes: 2024 is 0x07E8 and gives
// E8, then 07.
void build_sys_param(BYTE* packet, int32_t cpu, int32_t volume, int32_t memory, const SYSTEMTIME& t) {
    std::memset(packet, 0, SYS_PARAM_LEN);
    packet[0] = (BYTE)volume;
    packet[1] = (BYTE)cpu;
    packet[2] = (BYTE)memory;
    packet[3] = (BYTE)(t.wYear & 0xFF);
    packet[4] = (BYTE)((t.wYear >> 8) & 0xFF);
    packet[5] = (BYTE)t.wMonth;
    packet[6] = (BYTE)t.wDay;
    packet[7] = (BYTE)t.wHour;
    packet[8] = (BYTE)t.wMinute;
    packet[9] = (BYTE)t.wSecond;
    packet[10] = (BYTE)t.wDayOfWeek;
}

int32_t send_sys_param(CHidDev* dev, int32_t cpu, int32_t volume, int32_t memory, const SYSTEMTIME& t) {
    if (!dev) return 0;
    BYTE packet[SYS_PARAM_LEN];
    build_sys_param(packet, cpu, volume, memory, t);
    return dev->SetScreenParam(packet, SYS_PARAM_LEN);
}

int32_t get_system_volume(int32_t* out) {
    int percent = 0;
    audio::VolumeStatus s = audio::GetEndpointVolume().GetMasterVolume(&percent);
    if (s != audio::VolumeStatus::Ok) {
        // exchange returns the old flag, so of several failing calls, even from different threads,
        // just the one that turns it on writes the log line.
        if (!g_volumeFailed.exchange(true))
            pfnLog("get_system_volume Err, hr=%x, pDevice=%x", s == audio::VolumeStatus::NoServer ? 1u : 2u, 0u);
        return 0;
    }
    g_volumeFailed.store(false);
    if (out) *out = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    return 1;
}

int32_t cpu_usage_by_pdh(ST_CPU_STATE* state) {
    sys::CpuTimes now;
    // A failed reading leaves the state alone, so the next good one measures from the last saved
    // counters over a longer interval.
    if (!sys::GetSystemLoad().ReadCpuTimes(&now)) return 0;
    int32_t result = 0;
    if (state->bFirst)
        state->bFirst = 0;
    else
        result = sys::CpuLoadBetween(state->prev, now);
    state->prev = now;
    return result > 100 ? 100 : result;
}

int32_t get_memory_load() {
    int load = 0;
    if (!sys::GetSystemLoad().ReadMemoryLoad(&load)) return 0;
    return load < 0 ? 0 : (load > 100 ? 100 : load);
}

void SysParam_Thread(const ST_SYSPARAM_ARGS& args, base::Event* stop) {
    pfnLog("SysParam_Thread start:  nSendSysParam=%d, nSyncMask=0x%x", args.nSendSysParam, args.nSyncMask);
    ST_CPU_STATE cpu;
    cpu.bFirst = 1;
    const DWORD period = args.nSendSysParam;
    // The two waits add up: with a period of 1000 ms the first reading comes after about 3000 ms.
    // A stop during either wait skips the loop.
    if (!stop->Wait(SYS_PARAM_START_DELAY_MS) && !stop->Wait(period)) {
        // The values the keyboard holds, as far as a successful write tells.
        int32_t sentVolume = 0, sentCpu = 0, sentMemory = 0;
        do {
            // A value whose mask bit is off keeps its starting 0 here, so the packet carries 0 for
            // it.
            int32_t volume = sentVolume, load = sentCpu, memory = sentMemory;
            bool changed = false;
            if (args.nSyncMask & SYNC_VOLUME) {
                volume = 0;  // a failed reading counts as 0
                get_system_volume(&volume);
                if (volume != sentVolume) changed = true;
            }
            if (args.nSyncMask & SYNC_LOAD) {
                load = cpu_usage_by_pdh(&cpu);
                memory = get_memory_load();
                if (load != sentCpu || memory != sentMemory) changed = true;
            }
            if (changed) {
                // The time goes along with a changed reading but is not compared itself, so a
                // passing minute alone sends nothing.
                SYSTEMTIME t = base::GetLocalTime();
                CHidDev* dev = args.dev.get();
                if (dev && !dev->m_bApplying.load() && dev->m_bOnline.load() &&
                    send_sys_param(dev, load, volume, memory, t)) {
                    sentVolume = volume;
                    sentCpu = load;
                    sentMemory = memory;
                }
            }
        } while (!stop->Wait(period));
    }
    pfnLog("SysParam_Thread exit");
}

void InitScreenParam_Body(std::shared_ptr<CHidDev> dev, base::Event* stop) {
    if (stop->Wait(SYS_PARAM_START_DELAY_MS)) return;
    pfnLog("InitScreenParamThread start");
    SYSTEMTIME t = base::GetLocalTime();
    int32_t volume = 0;
    get_system_volume(&volume);
    if (dev && dev->GetHandle() != 0) send_sys_param(dev.get(), 0, volume, 0, t);
}

int32_t wants_sys_param_thread(const ST_DEV* record) {
    if (!record || !record->pVar) return 0;
    // The period must be above 0 because it is the wait of the loop: with 0 the thread would run
    // without a pause.
    return record->pVar->nSendSysParam > 0 && (record->pVar->nSyncMask & (SYNC_VOLUME | SYNC_LOAD)) ? 1 : 0;
}

int32_t CSysParamThread::Start(ST_DEV* record, std::shared_ptr<CHidDev> dev) {
    // Comes before the checks, so the old thread is gone even when the new record wants none.
    Stop();
    if (!dev || !wants_sys_param_thread(record)) return 0;
    ST_SYSPARAM_ARGS args;
    args.dev = dev;
    args.nSendSysParam = record->pVar->nSendSysParam;
    args.nSyncMask = record->pVar->nSyncMask;
    record_ = record;
    dev_ = std::move(dev);
    stop_.Reset();
    // The lambda copies args and so holds its own reference to the device. It uses stop_ through
    // this, which is why the destructor has to join the thread.
    thread_.Start([args, this] { SysParam_Thread(args, &stop_); }, "SysParam", 4096);
    running_ = true;
    return 1;
}

void CSysParamThread::Stop() {
    if (!running_) return;
    stop_.Set();
    thread_.Join();
    running_ = false;
    record_ = nullptr;
    dev_.reset();
}

void CInitScreenParamThread::Start(std::shared_ptr<CHidDev> dev) {
    Stop();
    stop_.Reset();
    thread_.Start([dev = std::move(dev), this] { InitScreenParam_Body(dev, &stop_); }, "InitScreenParam", 4096);
}

void CInitScreenParamThread::Stop() {
    // Joinable is asked because a body that has already finished must still be joined before the
    // next start.
    if (!thread_.Joinable()) return;
    stop_.Set();
    thread_.Join();
}
