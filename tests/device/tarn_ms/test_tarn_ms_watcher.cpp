// The Tarn mouse behind its receiver: discovery starts the receiver watcher, which waits for the
// mouse to be switched on, reads its code and hands it to its record.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "device/discovery.h"
#include "device/tarn_ms/dev_tarn_ms.h"
#include "sim/tarn_ms/tarn_ms_emulator.h"
#include "tests/device/test_discovery_support.h"

namespace {

class TarnMsWatcher : public disc_test::DiscoveryFixture {};

const BYTE kCode[6] = {0x47, 0x41, 0x4C, 0x00, 0x00, 0x01};

}  // namespace

TEST_F(TarnMsWatcher, FindsTheMouseBehindItsReceiverOnceItIsSwitchedOn) {
    ST_DEV* ms = AddRecord("Gale M25", 0x1209, 0x0008, FW_TARN_MS, DEV_TYPE_MOUSE, 0x1209, 0x0009, kCode);
    sim::TarnMsEmulator::Config c;
    c.pid = 0x0009;
    c.receiver = true;
    c.online = false;
    std::memcpy(c.code, kCode, 6);
    auto emu = std::make_shared<sim::TarnMsEmulator>(c);
    const std::string node = host.Plug(emu);
    ASSERT_FALSE(node.empty());

    FindOurDevice(nullptr, &owner, 0);
    ASSERT_EQ(find_watcher_by_path(node + "&col02") >= 0, true);
    // The watcher has asked and waits for the mouse.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return logs.Count("GetOnline = 0") == 1; }, 5000));
    EXPECT_EQ(ms->pHidDev, nullptr);
    emu->SetOnline(true);
    JoinWatchers();
    testing_support::Pump();
    ASSERT_TRUE(ms->pHidDev);
    EXPECT_EQ(ms->pHidDev->m_nProtocol, HIDDEV_TAG_TARN_MS);
    EXPECT_EQ(ms->pHidDev->m_bWireless, LINK_RECEIVER);
    EXPECT_EQ(ms->pHidDev->GetPath(), node + "&col02");
    EXPECT_EQ(logs.CountPrefix("Watcher_Thread_Mouse: device connected"), 1);
    ASSERT_EQ(win.got.size(), 1u);
    EXPECT_EQ(win.got[0].w, (WPARAM)ms);

    // The handed-over object talks to the mouse through the receiver handle.
    BYTE online = 0;
    EXPECT_EQ(ms->pHidDev->GetOnline(&online), 1);
    EXPECT_EQ(online, 1);
    for (const std::string& e : emu->Records().ProtocolErrors()) ADD_FAILURE() << "protocol error: " << e;
}
