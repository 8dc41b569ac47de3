/*
 * Passes bytes between threads through one heap block used as a ring. Write copies in under the
 * lock and sets the event; Read checks the held count under the same lock but waits outside it, so
 * the writer can get in. The held count tells full from empty, since the two positions are equal
 * in both cases. Until Create succeeds, Write and Read do nothing.
 */
#include "core/ring_buffer.h"

#include <cstring>
#include <new>
#include <vector>

CRingBuffer::~CRingBuffer() { Destroy(); }

// Both allocations finish before the lock is taken, so a failure leaves the present ring and its
// unread bytes untouched.
BOOL CRingBuffer::Create(int32_t capacity) {
    if (capacity <= 0) return FALSE;
    BYTE* storage = new (std::nothrow) BYTE[(size_t)capacity];
    if (!storage) return FALSE;
    std::unique_ptr<base::Event> ev(new (std::nothrow) base::Event(false, false));
    if (!ev) {
        delete[] storage;
        return FALSE;
    }
    std::lock_guard<std::mutex> g(m_Lock);
    delete[] m_pBuf;
    m_pBuf = storage;
    m_hEvent = std::move(ev);
    m_nSize = capacity;
    m_nWrite = m_nRead = m_nHeld = 0;
    m_nDropped = 0;
    m_hEvent->Reset();
    return TRUE;
}

void CRingBuffer::Destroy() {
    std::lock_guard<std::mutex> g(m_Lock);
    delete[] m_pBuf;
    m_pBuf = nullptr;
    m_nSize = m_nWrite = m_nRead = m_nHeld = 0;
    m_hEvent.reset();
}

// The drop count survives; only Create zeroes it.
void CRingBuffer::Clear() {
    std::lock_guard<std::mutex> g(m_Lock);
    m_nWrite = m_nRead = m_nHeld = 0;
    if (m_hEvent) m_hEvent->Reset();
}

// The caller holds the lock and has checked that n fits. With size 8, write position 6 and n 5,
// two bytes go to the end, three to the start, and the position becomes 3.
void CRingBuffer::CopyIn(const BYTE* data, int32_t n) {
    if (m_nWrite + n > m_nSize) {
        int32_t first = m_nSize - m_nWrite;
        std::memcpy(m_pBuf + m_nWrite, data, (size_t)first);
        std::memcpy(m_pBuf, data + first, (size_t)(n - first));
        m_nWrite = n - first;
    } else {
        std::memcpy(m_pBuf + m_nWrite, data, (size_t)n);
        m_nWrite += n;
        if (m_nWrite == m_nSize) m_nWrite = 0;
    }
}

void CRingBuffer::CopyOut(BYTE* out, int32_t n) {
    if (m_nRead + n > m_nSize) {
        int32_t first = m_nSize - m_nRead;
        std::memcpy(out, m_pBuf + m_nRead, (size_t)first);
        std::memcpy(out + first, m_pBuf, (size_t)(n - first));
        m_nRead = n - first;
    } else {
        std::memcpy(out, m_pBuf + m_nRead, (size_t)n);
        m_nRead += n;
        if (m_nRead == m_nSize) m_nRead = 0;
    }
}

void CRingBuffer::Write(const BYTE* data, int32_t length) {
    if (!data || length <= 0) return;
    base::Event* ev;
    {
        std::lock_guard<std::mutex> g(m_Lock);
        if (!m_pBuf) return;
        // Compared by subtraction, as m_nHeld + length could overflow for a large length.
        if (length > m_nSize - m_nHeld) {
            ++m_nDropped;
            return;
        }
        CopyIn(data, length);
        m_nHeld += length;
        ev = m_hEvent.get();
        // Signalled after the count is updated: a reader that found too few bytes and is about
        // to wait finds the event set and looks again.
        ev->Set();
    }
}

int32_t CRingBuffer::Read(BYTE* buffer, int32_t length, int32_t timeoutMs, base::Event* abortEvent) {
    base::Event* ev;
    {
        std::lock_guard<std::mutex> g(m_Lock);
        if (!m_pBuf || !buffer) return 0;
        if (length < 0 || length > m_nSize) return 0;
        ev = m_hEvent.get();
    }
    for (;;) {
        int32_t held;
        {
            std::lock_guard<std::mutex> g(m_Lock);
            if (!m_pBuf) return 0;
            held = m_nHeld;
            // Report borders are not kept: one read may join several writes or take part of one.
            if (held >= length) {
                CopyOut(buffer, length);
                m_nHeld -= length;
                return length;
            }
        }
        if (timeoutMs <= 0) return 0;
        std::vector<base::Waitable*> objs{ev};
        if (abortEvent) objs.push_back(abortEvent);
        DWORD r = base::WaitForAny(objs, (DWORD)timeoutMs);
        if (r == base::WAIT_TIMEOUT) return -1;
        // Index 1 is the abort event; a data signal loops back to count again, since one write may
        // bring too few bytes.
        if (r == base::WAIT_OBJECT_0 + 1) return 0;
    }
}

int32_t CRingBuffer::Held() {
    std::lock_guard<std::mutex> g(m_Lock);
    return m_nHeld;
}

int32_t CRingBuffer::Capacity() {
    std::lock_guard<std::mutex> g(m_Lock);
    return m_nSize;
}

int32_t CRingBuffer::Dropped() {
    std::lock_guard<std::mutex> g(m_Lock);
    return m_nDropped;
}
