#include "core/hid_dev.h"

#include "platform/base/text.h"
#include "platform/hid/hid.h"

CHidDev::CHidDev() = default;

CHidDev::~CHidDev() = default;

int32_t CHidDev::StartService(HWND hWnd) {
    if (hWnd) m_hWnd = hWnd;
    // A cancel of the handle by an earlier StopService stays in force until reset.
    if (m_hDev) hid::HidResetCancel(m_hDev);
    return 1;
}

void CHidDev::Abort() {
    if (!m_hProgressWnd.load()) return;
    m_bAbort.store(1);
    if (m_hAbortEvent) m_hAbortEvent->Set();
}

void CHidDev::ResetAbort() {
    m_bAbort.store(0);
    if (m_hAbortEvent) m_hAbortEvent->Reset();
}

void CHidDev::ArmAbort(HWND hCancelWindow) {
    ResetAbort();
    m_hProgressWnd.store(hCancelWindow);
}

void CHidDev::DisarmAbort() { m_hProgressWnd.store(nullptr); }

void CHidDev::SetPath(const std::string& path) { m_szPath = base::TruncateUtf16Units(path, 259); }

std::recursive_mutex& CHidDev::IoMutex() {
    CHidDev* d = this;
    // A proxy chain is one or two objects long; the bound only guards against a cycle.
    for (int i = 0; i < 8 && d->m_pProxy && d->m_pProxy != d; ++i) d = d->m_pProxy;
    return d->m_IoLock;
}
