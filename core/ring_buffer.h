// A byte ring between a producer thread (a device's reader thread, the audio capture) and a
// consumer that waits for a whole reply with a time-out and an optional abort event.
// It lives in core because every device object (CHidDev, core/hid_dev.h) holds one, and the
// device registry in core owns those objects.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/base/sync.h"
#include "platform/base/types.h"

class CRingBuffer {
public:
    CRingBuffer() = default;
    ~CRingBuffer();
    CRingBuffer(const CRingBuffer&) = delete;
    CRingBuffer& operator=(const CRingBuffer&) = delete;

    // Allocates the storage (capacity in bytes) and the data event; 1, or 0 when the allocation
    // fails (nothing changes then). A second call replaces the storage.
    BOOL Create(int32_t capacity);
    // Empties the ring and resets the data event.
    void Clear();
    // Appends one report. Never blocks or fails; without storage, data or length nothing happens.
    // A report that does not fit beside the unread bytes is dropped whole, so the ring never
    // holds more than its capacity and never a part of a report.
    void Write(const BYTE* data, int32_t length);
    // Takes exactly length bytes: the length when taken, 0 when aborted (or without storage or
    // buffer, or when the time-out is 0 or less and too few bytes are held, or when the length
    // exceeds the capacity), -1 when the wait timed out. Each wait uses the whole time-out: it
    // bounds the silence between two writes, not the whole call.
    int32_t Read(BYTE* buffer, int32_t length, int32_t timeoutMs, base::Event* abortEvent = nullptr);
    // Frees the storage and the data event (the destructor does the same).
    void Destroy();

    int32_t Held();
    int32_t Capacity();
    // Reports dropped whole since Create because they did not fit.
    int32_t Dropped();

private:
    void CopyIn(const BYTE* data, int32_t n);
    void CopyOut(BYTE* out, int32_t n);

    // In declared order: storage, capacity, write position, read position, held, data event, lock.
    BYTE* m_pBuf = nullptr;
    int32_t m_nSize = 0;
    int32_t m_nWrite = 0;
    int32_t m_nRead = 0;
    int32_t m_nHeld = 0;
    std::unique_ptr<base::Event> m_hEvent;
    std::mutex m_Lock;
    int32_t m_nDropped = 0;
};
