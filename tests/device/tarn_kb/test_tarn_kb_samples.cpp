// The sample Tarn keyboards of data/Dev, connected by sim/scenarios/all-samples.ini, are found
// among the sim host's interfaces by the command-interface rule of the family's discovery, opened
// and talked to. (Discovery itself calls the family's FindHIDDevice; this test stands in for it.)
#include <gtest/gtest.h>

#include <cstring>

#include "core/config.h"
#include "core/devlist.h"
#include "core/kbdefs.h"
#include "device/discovery.h"
#include "device/tarn_kb/dev_tarn_kb.h"
#include "platform/base/clock.h"
#include "platform/base/msgbox.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "sim/scenario.h"
#include "tests/sim/sim_reader.h"
#include "tests/support/test_support.h"

namespace {

// Two routes to the same keyboards are checked here, and each must end with the same three names
// in list order. Both tests load the keyboard definitions into gDevList and plug the scenario's
// devices into a local SimHost set as the HID backend. The first picks the interface with
// IsCommandInterface and gives the handle, link and path to a CDevTarnKB before starting its
// service; the second leaves all that to FindHIDDevice. The registry and the backend are global,
// so each test empties the registry before it scans and resets both at its end.
bool IsCommandInterface(const hid::HidDeviceInfo& i, int nFw) {
    if (nFw == FW_TARN_KB) return i.usagePage == 0xFF00 && i.usage == 1 && i.featureLen == 520;
    // Usage 2 must also have 8-byte input reports, while usage 1 passes on its feature length
    // alone.
    return i.usagePage == 0xFF02 &&
           ((i.usage == 2 && i.featureLen == 520 && i.inputLen == 8) || (i.usage == 1 && i.featureLen == 520));
}

}  // namespace

TEST(SampleTarnKeyboards, AllSamplesScenarioOpensThem) {
    base::RecordingMessageSink sink;
    base::ScopedVirtualClock clock;
    destroy_device_registry();
    gVar.szOnlyShow.clear();
    const std::string dev = testing_support::SourceDir() + "/data/Dev/";
    scan_definition_folder(dev + "kb/", DEV_TYPE_KEYBOARD);

    hid::sim::SimHost host;
    hid::SetBackend(&host);
    std::vector<sim::SimDevice> devices;
    ASSERT_TRUE(sim::LoadScenario(testing_support::SourceDir() + "/sim/scenarios/all-samples.ini", host, &devices));
    const auto table = hid::HidEnumerate();

    std::vector<std::string> opened;
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) {
        if (d->nFw != FW_TARN_KB && d->nFw != FW_TARN_KB_SCREEN) continue;
        if (d->VID == 0 && d->PID == 0) continue;  // reached through a receiver only
        ReadKeyboardIni(d->szPath + "/KB.ini", d);
        auto obj = std::make_shared<CDevTarnKB>(d);
        for (const auto& entry : table) {
            // VID and PID match every interface of one keyboard, so the usage rule picks among
            // them; the first match ends the search.
            if (entry.vid != d->VID || entry.pid != d->PID || !IsCommandInterface(entry, d->nFw)) continue;
            hid::HidHandle h = 0;
            ASSERT_EQ(hid::HidOpen(entry.path, &h), hid::HidError::Ok);
            // Only bytes 0, 4 and 5 decide whether a code is expected: 00 07 00 00 00 00 would
            // skip the check. Once it runs, all six bytes must agree.
            if (d->nPsd[0] || d->nPsd[4] || d->nPsd[5]) {
                BYTE code[6];
                ASSERT_EQ(obj->GetPassword(code, h), 1) << d->szName;
                EXPECT_EQ(std::memcmp(code, d->nPsd, 6), 0) << d->szName;
            }
            obj->m_hDev = h;
            obj->m_bWireless = LINK_WIRED;
            obj->SetPath(entry.path);
            break;
        }
        // With no matching entry the handle was never set, and the test stops here before the
        // service starts.
        ASSERT_NE(obj->GetHandle(), 0) << d->szName << " not found";
        obj->StartService(nullptr);
        if (d->bShowScreen) simtest::WaitForReader(host, obj->GetPath());
        EXPECT_EQ(obj->SyncCfg(), 1);
        EXPECT_NE(obj->m_nVer, 0) << d->szName;
        BYTE led[128];
        ASSERT_EQ(obj->GetLED(led, 128), 1) << d->szName;
        EXPECT_EQ(led[126], 0x5A);
        if (d->bShowScreen) {
            // 2000 bytes cannot fit in one 520-byte feature report.
            std::vector<BYTE> frame(2000, 0x3C);
            EXPECT_EQ(obj->AccessData_Page(frame.data(), 2000, 0, nullptr), 1) << d->szName;
        }
        d->pHidDev = obj;
        opened.push_back(d->szName);
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"Alder 104", "Birch 104S", "Dune 104W"}));
    destroy_device_registry();
    // The host is a local, so the backend pointer must not outlive it.
    hid::SetBackend(nullptr);
}

TEST(SampleTarnKeyboards, FindHIDDeviceThroughTheBaseSlotOpensThem) {
    base::RecordingMessageSink sink;
    base::ScopedVirtualClock clock;
    destroy_device_registry();
    gVar.szOnlyShow.clear();
    scan_definition_folder(testing_support::SourceDir() + "/data/Dev/kb/", DEV_TYPE_KEYBOARD);
    hid::sim::SimHost host;
    hid::SetBackend(&host);
    ASSERT_TRUE(sim::LoadScenario(testing_support::SourceDir() + "/sim/scenarios/all-samples.ini", host));
    // Enumerating before the scenario is loaded would miss its devices.
    EnumHidDevices();
    std::vector<std::string> found;
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) {
        if ((d->nFw != FW_TARN_KB && d->nFw != FW_TARN_KB_SCREEN) || (d->VID == 0 && d->PID == 0)) continue;
        // Held as CHidDev, so the call below reaches the family's search through the base class.
        std::shared_ptr<CHidDev> obj = std::make_shared<CDevTarnKB>(d);
        if (obj->FindHIDDevice() == 1) {
            EXPECT_NE(obj->GetHandle(), 0);
            EXPECT_EQ(obj->m_bWireless, LINK_WIRED);
            EXPECT_NE(obj->GetPath().find("&col02"), std::string::npos) << obj->GetPath();
            found.push_back(d->szName);
        }
    }
    // A keyboard that was not found raises no failure in the loop; its missing name shows up here.
    EXPECT_EQ(found, (std::vector<std::string>{"Alder 104", "Birch 104S", "Dune 104W"}));
    clear_hid_table();
    destroy_device_registry();
    hid::SetBackend(nullptr);
}
