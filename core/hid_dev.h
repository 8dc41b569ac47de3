// The device object every protocol family derives from. The registry, the apply worker and the
// windows reach a device only through these virtual operations and the public fields.
// (Being extended to the full operation set together with the HID layer.)
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/types.h"

struct ST_DEV;

class CHidDev {
public:
    virtual ~CHidDev() = default;
    // The open device handle, 0 when closed.
    virtual intptr_t GetHandle() { return 0; }

    // The device interface path (empty until a family has found its interface).
    const std::string& GetPath() const { return m_szPath; }

    ST_DEV* pDEV = nullptr;
    std::string m_szPath;
};
