// The combo receiver's members against the combo emulator on the sim host, on the virtual clock:
// the command numbers of each member, block reads whose packages come out of order or twice, the
// members coming online and offline in any order, a whole profile applied to each member, the
// receiver pulled out during an apply, and a service thread that cannot open its receiver.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "core/config.h"
#include "core/devdefs.h"
#include "core/devlist.h"
#include "core/kbdefs.h"
#include "core/macro.h"
#include "core/message_ids.h"
#include "core/profile.h"
#include "device/combo/combo_service.h"
#include "device/combo/dev_combo_film.h"
#include "device/discovery.h"
#include "device/tarn_kb/tarn_kb_convert.h"
#include "device/tarn_ms/dev_tarn_ms.h"
#include "device/tarn_ms/tarn_ms_apply.h"
#include "platform/base/clock.h"
#include "platform/base/msgbox.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"
#include "sim/combo/combo_emulator.h"
#include "tests/device/sample_devices.h"
#include "tests/device/test_owner.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"
#include "tests/support/waits.h"

using sim::ComboEmulator;
using sim::SimRecord;
using testing_support::Pump;
using testing_support::SourceDir;
using testing_support::WaitUntil;

namespace {

const BYTE kKbCode[6] = {0x46, 0x49, 0x52, 0x00, 0x00, 0x01};
const BYTE kMsCode[6] = {0x46, 0x49, 0x52, 0x00, 0x00, 0x02};

// The main window's part: the receiver messages handled as the main dialog handles them.
class ComboWnd : public CWnd {
public:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_DEVICE_BEHAVIOR || msg == WM_COMBO_MEMBER || msg == WM_COMBO_PLUGOUT) got.push_back({msg, w, l});
        if (msg == WM_COMBO_MEMBER) return OnNewCombo(owner, (ST_COMBO*)w, (int32_t)(l & 0xFF));
        if (msg == WM_COMBO_PLUGOUT) return OnComboPlugOut(owner, (ST_COMBO*)w);
        return CWnd::WindowProc(msg, w, l);
    }
    struct Msg {
        UINT msg;
        WPARAM w;
        LPARAM l;
    };
    std::vector<Msg> got;
    CDeviceOwner* owner = nullptr;
};

// The sim host, with opens from any thread but the test's refused while the gate is shut.
class GateBackend : public hid::HidBackend {
public:
    explicit GateBackend(hid::sim::SimHost& h) : host(h) {}
    const char* Name() const override { return "gate"; }
    std::vector<hid::HidDeviceInfo> Enumerate() override { return host.Enumerate(); }
    hid::HidError Open(const std::string& path, std::shared_ptr<hid::HidDevice>* out) override {
        if (shut && std::this_thread::get_id() != main) return hid::HidError::AccessDenied;
        return host.Open(path, out);
    }
    std::unique_ptr<hid::HidMonitor> StartMonitor(hid::HidNoticeFn notify) override {
        return host.StartMonitor(std::move(notify));
    }
    hid::sim::SimHost& host;
    std::atomic<bool> shut{false};
    std::thread::id main = std::this_thread::get_id();
};

using device_testing::FindSample;
using device_testing::Head;
using device_testing::Pattern;

class ComboTest : public testing::Test {
protected:
    static void SetUpTestSuite() { device_testing::LoadSampleDefinitions({{"data/Dev/kb", 1}, {"data/Dev/ms", 0}}); }
    static void TearDownTestSuite() { gDevList.Clear(); }

    void SetUp() override {
        ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
        boxes = std::make_unique<base::RecordingMessageSink>();
        hid::SetBackend(&gate);
        win.owner = &owner;
        win.CreateEx(0, "ComboTest", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0);
        owner.hWnd = win.m_hWnd;
        gVar.WaitTm = 30;
        gVar.GoWithNoDev = 0;
        gVar.Suwnd = 0;
        ASSERT_TRUE(create_macro_root());
        reset_discovery_state();
        gDiscoveryFamilies = DefaultDiscoveryFamilies();
        kb = FindSample("Fir 104C");
        ms = FindSample("Fir M2C");
        ASSERT_NE(kb, nullptr);
        ASSERT_NE(ms, nullptr);
        ASSERT_NE(kb->pVar, nullptr);
        ASSERT_NE(ms->pVar, nullptr);
    }
    void TearDown() override {
        if (HasFailure() && getenv("COMBO_DUMP"))
            for (const std::string& l : logs.Lines()) fprintf(stderr, "%s\n", l.c_str());
        if (emu && checkProtocol)
            for (const std::string& e : emu->Records().ProtocolErrors()) ADD_FAILURE() << "protocol error: " << e;
        reset_discovery_state();
        gServiceList.list.RemoveAll();
        for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) d->pHidDev.reset();
        gDevList.pCurDev = nullptr;
        host.Clear();
        hid::SetBackend(nullptr);
        free_macro_tree();
        win.DestroyWindow();
        boxes.reset();
        ui::Shutdown();
    }
    void Plug(bool kbOn = true, bool msOn = true) {
        ComboEmulator::Config c;
        std::memcpy(c.kbCode, kKbCode, 6);
        std::memcpy(c.msCode, kMsCode, 6);
        c.kbOnline = kbOn;
        c.msOnline = msOn;
        emu = std::make_shared<ComboEmulator>(c);
        node = host.Plug(emu);
        ASSERT_FALSE(node.empty());
    }
    // Plugs the receiver and runs discovery: the members online get their objects.
    void Discover(bool kbOn = true, bool msOn = true) {
        Plug(kbOn, msOn);
        FindOurDevice(nullptr, &owner, 0);
        ASSERT_NE(Combo(), nullptr);
        if (!gate.shut) {
            ASSERT_TRUE(WaitUntil([&] { return combo_service_reading(Combo()); }));
        }
    }
    CDevComboFilm* Obj(ST_DEV* d) { return dynamic_cast<CDevComboFilm*>(d->pHidDev.get()); }
    ST_COMBO* Combo() { return find_combo_by_path((node + "&col01").c_str()); }
    std::vector<std::vector<BYTE>> Writes() {
        std::vector<std::vector<BYTE>> out;
        for (auto& r : emu->Records().Of(SimRecord::Write)) out.push_back(r.bytes);
        return out;
    }
    // Pumps until pred holds.
    bool PumpUntil(const std::function<bool()>& pred) {
        return WaitUntil([&] {
            Pump();
            return pred();
        });
    }

    base::ScopedVirtualClock clock;
    hid::sim::SimHost host;
    GateBackend gate{host};
    std::unique_ptr<base::RecordingMessageSink> boxes;
    testing_support::LogCapture logs;
    TestOwner owner;
    ComboWnd win;
    ST_DEV* kb = nullptr;
    ST_DEV* ms = nullptr;
    std::string node;
    std::shared_ptr<ComboEmulator> emu;
    bool checkProtocol = true;
};

using device_testing::AddMacro;
using device_testing::MacroKey;

int BlocksOf(const ComboEmulator& e, int member, BYTE cmd) {
    const auto stats = e.Stats();
    auto it = stats[(size_t)member].blocks.find(cmd);
    return it == stats[(size_t)member].blocks.end() ? 0 : it->second;
}

}  // namespace

TEST_F(ComboTest, EachMemberSendsItsOwnCommandNumbers) {
    Discover();
    ASSERT_NE(Obj(kb), nullptr);
    ASSERT_NE(Obj(ms), nullptr);
    EXPECT_EQ(Obj(kb)->m_bWireless, LINK_RECEIVER);
    EXPECT_NE(Obj(kb)->GetHandle(), Obj(ms)->GetHandle());  // each member has its own handle
    // A keyboard layer is 128 entries of 4 bytes, a mouse layer 20.
    const auto b512 = Pattern(512, 1), b80 = Pattern(80, 3), b378 = Pattern(378, 2);
    const auto b128 = Pattern(128, 4), b400 = Pattern(400, 5);
    struct Case {
        const char* name;
        ST_DEV* rec;
        std::function<int32_t(CDevComboFilm*)> run;
        BYTE cmd;
    } cases[] = {
        {"kb SetMatrix", kb, [&](CDevComboFilm* d) { return d->SetMatrix(2, b512.data(), 512); }, 0x01},
        {"ms SetMatrix", ms, [&](CDevComboFilm* d) { return d->SetMatrix(1, b80.data(), 80); }, 0x11},
        {"kb SetGame", kb, [&](CDevComboFilm* d) { return d->SetGame(3, b378.data(), 378); }, 0x02},
        {"ms SetGame", ms, [&](CDevComboFilm* d) { return d->SetGame(4, b378.data(), 378); }, 0x02},
        {"ms SetOnBoard", ms, [&](CDevComboFilm* d) { return d->SetOnBoard(2); }, 0x1A},
        {"ms SetMacro", ms, [&](CDevComboFilm* d) { return d->SetMacro(b80.data(), 80); }, 0x13},
        {"kb SetLED", kb, [&](CDevComboFilm* d) { return d->SetLED(b128.data(), 128); }, 0x04},
        {"ms SetLED", ms, [&](CDevComboFilm* d) { return d->SetLED(b400.data(), 400); }, 0x14},
        {"kb CheckOnline", kb, [&](CDevComboFilm* d) { return d->CheckOnline(); }, 0x07},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu->Records().Clear();
        EXPECT_EQ(c.run(Obj(c.rec)), 1);
        for (auto& r : Writes()) {
            EXPECT_EQ(r[0], 0x15);
            EXPECT_EQ(r[1], c.cmd);
        }
    }
    EXPECT_EQ(Head(emu->Matrix(ComboEmulator::kKeyboard, 2), 512), b512);
    EXPECT_EQ(Head(emu->Matrix(ComboEmulator::kMouse, 1), 80), b80);
    EXPECT_EQ(emu->Game(4), b378);
    EXPECT_EQ(emu->OnBoard(ComboEmulator::kMouse), 2);
    EXPECT_EQ(emu->Macro(ComboEmulator::kMouse), b80);
    EXPECT_TRUE(emu->Macro(ComboEmulator::kKeyboard).empty());
    EXPECT_EQ(emu->LedBlock(ComboEmulator::kKeyboard), b128);
    EXPECT_EQ(emu->LedBlock(ComboEmulator::kMouse), b400);
    EXPECT_TRUE(logs.HasPrefix("CDevComboFilm::SetMatrix layer=1"));
    // Block reads of a member through the other member's handle are refused too (the handle is
    // the member's from its code read on).
    BYTE led[128] = {};
    EXPECT_EQ(Obj(ms)->ReadData(0x44, 0, led, 128), 0);
    const auto refused = emu->Records().ProtocolErrors();
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused[0], "command 0x44 names the keyboard's block through the mouse's handle");
    emu->Records().Clear();
    // The mouse's online state is the second byte of the receiver's answer.
    emu->SetMemberOn(ComboEmulator::kKeyboard, false);
    ASSERT_TRUE(WaitUntil([&] { return Obj(kb)->m_bOnline.load() == 0; }));
    Obj(kb)->m_bOnline = 1;
    EXPECT_EQ(Obj(ms)->CheckOnline(), 1);
    EXPECT_EQ(Obj(kb)->CheckOnline(), 0);
    EXPECT_EQ(Obj(kb)->m_bOnline.load(), 0);
    // The keyboard's on-board index shares its command with the notifications: its answer never
    // reaches the writer.
    checkProtocol = false;
    emu->SetMemberOn(ComboEmulator::kKeyboard, true);
    EXPECT_EQ(Obj(kb)->SetOnBoard(1), 0);
    EXPECT_TRUE(logs.HasPrefix("SetOnBoard failed"));
}

TEST_F(ComboTest, BlockReadsPlacePackagesByIndexAndCountEachOnce) {
    Discover();
    const auto block = Pattern(40, 5);  // three packages: 14, 14, 12
    struct Case {
        std::vector<int> order;  // of the first read's answers; the next read is answered in order
        int requests;
    } cases[] = {
        {{1, 0, 2}, 1},                     // reordered, complete by the last: placed by index
        {{0, 0, 1, 2}, 1},                  // a repeat counts once
        {{0, 1, 1, 2}, 1}, {{0, 2, 1}, 2},  // the last before the middle: read again
        {{0, 1, 1}, 2},                     // a repeat does not stand in for the missing last package
        {{0, 2}, 2},                        // the middle never comes: read again
    };
    int reads = (int)Writes().size();  // the discovery's questions are reads too
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.order));
        emu->SetBlock(ComboEmulator::kKeyboard, 0x49, 0, block);
        emu->Combo().readOrder = c.order;
        emu->Combo().readOrderAt = reads + 1;
        emu->Records().Clear();
        BYTE buf[40] = {};
        ASSERT_EQ(Obj(kb)->GetLedRgbTab(buf, 40), 1);
        EXPECT_EQ((int)Writes().size(), c.requests);
        EXPECT_EQ(std::vector<BYTE>(buf, buf + 40), block);
        reads += c.requests;
    }
    // The mouse sees the keyboard's answers too, and passes them over.
    emu->Combo().readOrder.clear();
    BYTE general[400] = {};
    ASSERT_EQ(Obj(ms)->GetLED(general, 400), 1);
    EXPECT_EQ(general[0], 100);
    EXPECT_EQ(general[1], 12);
}

// An answer with the error bit (bit 7 of byte 2) is an error whatever it answers: the package
// goes again, and a package answered so on every try fails the write after its resends.
TEST_F(ComboTest, AnErrorAnswerSendsThePackageAgainUntilItsResendsRunOut) {
    Discover();
    struct Case {
        const char* name;
        int errors;  // answers with the error bit from the fourth package's first on (-1: all)
        int result;
        size_t reports;
    } cases[] = {{"one error", 1, 1, 11}, {"two errors", 2, 1, 12}, {"an error on every try", -1, 0, 9}};
    int seed = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = emu->LedBlock(ComboEmulator::kKeyboard);
        const auto led = Pattern(128, seed++);  // ten packages
        emu->Combo().errorAt = emu->AnswersSent() + 4;
        emu->Combo().errorRun = c.errors;
        emu->Records().Clear();
        logs.Clear();
        EXPECT_EQ(Obj(kb)->SetLED(led.data(), 128), c.result);
        emu->Combo().errorAt = 0;
        const auto w = Writes();
        ASSERT_EQ(w.size(), c.reports);
        for (size_t i = 4; i < w.size() && w[i][3] == 3; ++i) EXPECT_EQ(w[i], w[3]) << i;  // the same package again
        EXPECT_EQ(w.back()[3], c.result ? 9 : 3);
        EXPECT_EQ(emu->LedBlock(ComboEmulator::kKeyboard), c.result ? led : before);
        EXPECT_EQ(logs.Count("!! CDevComboFilm::SendData: crc err, cmd=0x4, package=3"), c.result ? 0 : 1);
    }
}

TEST_F(ComboTest, MembersComeOnlineAndGoOfflineInAnyOrder) {
    struct Step {
        int member;
        bool on;
    };
    const std::vector<std::vector<Step>> orders = {
        {{1, true}, {0, true}, {1, false}, {0, false}, {1, true}},
        {{0, true}, {0, false}, {1, true}, {0, true}, {1, false}},
    };
    for (const auto& steps : orders) {
        SCOPED_TRACE(steps.front().member);
        Discover(false, false);
        ST_COMBO* c = Combo();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->pKB, nullptr);
        EXPECT_EQ(c->pMS, nullptr);
        std::shared_ptr<CHidDev> first[2];
        for (const Step& s : steps) {
            ST_DEV* rec = s.member == 0 ? kb : ms;
            const size_t before = win.got.size();
            emu->SetMemberOn(s.member, s.on);
            if (!first[s.member]) {
                // A member without a record: identified by the main window, whatever the value.
                ASSERT_TRUE(PumpUntil([&] { return rec->pHidDev != nullptr; }));
                first[s.member] = rec->pHidDev;
                EXPECT_EQ(win.got[before].msg, (UINT)WM_COMBO_MEMBER);
                EXPECT_EQ(win.got[before].l, s.member == 0 ? 1 : 0);
                EXPECT_EQ(s.member == 0 ? c->pKB : c->pMS, rec);
                continue;
            }
            ASSERT_TRUE(PumpUntil([&] { return win.got.size() > before; }));
            EXPECT_EQ(win.got[before].msg, (UINT)WM_DEVICE_BEHAVIOR);
            EXPECT_EQ(win.got[before].w, (WPARAM)((s.on ? 1 : 0) << 8 | 2));
            EXPECT_EQ(win.got[before].l, (LPARAM)rec);
            EXPECT_EQ(rec->pHidDev->m_bOnline.load(), s.on ? 1 : 0);
            EXPECT_EQ(rec->pHidDev, first[s.member]);  // offline keeps its object
        }
        // A member number the receiver does not have is taken for the mouse: no new object.
        const auto msObj = ms->pHidDev;
        emu->SendNotice(2, 2, 1);
        ASSERT_TRUE(WaitUntil([&] { return logs.CountPrefix("Ms bOnline=1") >= 1; }));
        Pump();
        EXPECT_EQ(ms->pHidDev, msObj);
        // A member's notice still queued when its receiver's record goes is dropped.
        ST_COMBO* gone = c;
        PostMessage(win.m_hWnd, WM_COMBO_MEMBER, (WPARAM)gone, 1);
        PostMessage(win.m_hWnd, WM_COMBO_PLUGOUT, (WPARAM)gone, 0);
        reset_discovery_state();
        gServiceList.list.RemoveAll();
        Pump();
        EXPECT_GE(logs.CountPrefix("OnComboPlugOut: path match failed"), 1);
        reset_discovery_state();
        gServiceList.list.RemoveAll();
        host.Clear();
        win.got.clear();
    }
}

TEST_F(ComboTest, AWholeProfileReachesEachMemberThroughTheReceiver) {
    Discover();
    // The keyboard runs the Tarn keyboard's conversion.
    ST_PROFILE profile;
    make_profile(&profile, "Profile1", kb);
    ST_PROFILE expect = profile;
    ASSERT_EQ(kb->pHidDev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, 0xFF, 0), 1);
    const ST_DEVVAR& v = *kb->pVar;
    TarnMatrix matrix = {};
    std::vector<BYTE> block(TARN_MACRO_BLOCK_MAX);
    int size = v.nMacroBufferSize, count = 0;
    ASSERT_EQ(FillMatrix(matrix, &size, kb, &expect, block.data(), &count), 1);
    for (int l = 0; l < 4; ++l) {
        std::vector<BYTE> want((size_t)v.MatrixLen * 4);
        std::memcpy(want.data(), matrix[l], want.size());
        EXPECT_EQ(Head(emu->Matrix(ComboEmulator::kKeyboard, l), want.size()), want) << "layer " << l;
    }
    auto led = emu->LedBlock(ComboEmulator::kKeyboard);
    EXPECT_EQ(led[126], 0x5A);
    EXPECT_EQ(led[v.SubFw == 1 ? 33 : 10], v.LedOpt[expect.kb.nLedIndex].nMode);
    EXPECT_TRUE(logs.HasPrefix("CDevComboFilm::ApplySetting: hWnd=0, nFlag=ff, nData=0, bBT="));

    // The mouse runs the Tarn mouse's: its key matrix and its general block.
    ST_PROFILE mp;
    make_profile(&mp, "Profile1", ms);
    ST_PROFILE mexpect = mp;
    ASSERT_EQ(ms->pHidDev->ApplySetting(&mp, nullptr, APPLY_PROGRESS_MSG, 0xFF, 0), 1);
    CDevTarnMS conv(ms);
    TarnMsMatrix mm = {};
    std::vector<BYTE> macro(TARN_MS_MACRO_BUFFER);
    int msize = ms->pVar->nMacroBufferSize, mcount = 0;
    ASSERT_EQ(TarnMs_FillMatrix(&conv, &msize, &mexpect, mm, macro.data(), &mcount), 1);
    std::vector<BYTE> want(TARN_MS_MATRIX_KEYS * 4);
    std::memcpy(want.data(), mm[0], want.size());
    EXPECT_EQ(Head(emu->Matrix(ComboEmulator::kMouse, 0), want.size()), want);
    std::vector<BYTE> general = emu->LedBlock(ComboEmulator::kMouse);
    ASSERT_EQ(general.size(), 400u);
    std::vector<BYTE> fill = ComboEmulator(ComboEmulator::Config{}).LedBlock(ComboEmulator::kMouse);
    int bad = 0;
    ASSERT_EQ(TarnMs_FillGeneral(&conv, fill.data(), &mexpect, &bad), 1);
    EXPECT_EQ(general, fill);
    // The keyboard's blocks stayed as the keyboard's apply left them.
    EXPECT_EQ(emu->LedBlock(ComboEmulator::kKeyboard), led);
    EXPECT_TRUE(boxes->Messages().empty());

    // Offline: the message instead of an apply.
    emu->SetMemberOn(ComboEmulator::kMouse, false);
    ASSERT_TRUE(WaitUntil([&] { return ms->pHidDev->m_bOnline.load() == 0; }));
    emu->Records().Clear();
    EXPECT_EQ(ms->pHidDev->ApplySetting(&mp, nullptr, APPLY_PROGRESS_MSG, 0xFF, 0), 1);
    EXPECT_EQ(boxes->Messages().size(), 1u);
    EXPECT_TRUE(Writes().empty());
}

TEST_F(ComboTest, TheReceiverPulledOutMidApplyEndsTheApplyAndTheRecord) {
    checkProtocol = false;
    for (int member = 0; member < 2; ++member) {
        for (int n : {1, 5, 30}) {
            SCOPED_TRACE(testing::Message() << "member " << member << ", report " << n);
            Discover();
            ST_DEV* rec = member == 0 ? kb : ms;
            ST_COMBO* c = Combo();
            ASSERT_NE(c, nullptr);
            emu->Faults().unplugAtPacket = n;
            // The apply worker holds its own reference while the main window takes the record away.
            std::shared_ptr<CHidDev> inUse = rec->pHidDev;
            ST_PROFILE profile;
            make_profile(&profile, "Profile1", rec);
            std::atomic<int32_t> result{-1};
            // Joined whatever the checks below find: a failed one returns from the test body.
            std::jthread worker([&] { result = inUse->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, 0xFF, 0); });
            ASSERT_TRUE(PumpUntil([&] { return find_combo_by_path((node + "&col01").c_str()) == nullptr; }));
            worker.join();
            EXPECT_EQ(result.load(), 0);
            EXPECT_EQ(kb->pHidDev, nullptr);
            EXPECT_EQ(ms->pHidDev, nullptr);
            EXPECT_EQ(inUse.use_count(), 1);  // the worker's reference was the last
            EXPECT_GE(logs.CountPrefix("ServiceThread_Combo ReadFile Err=1167"), 1);
            inUse.reset();
            // The service thread posts the plug-out before it returns: it ends just after.
            EXPECT_TRUE(WaitUntil([] { return JoinFinishedComboServices() == 0; }));
            host.Clear();
            win.got.clear();
        }
    }
}

TEST_F(ComboTest, AServiceThreadThatCannotOpenLeavesTheReceiverToTheNextScan) {
    gate.shut = true;
    Discover();
    ASSERT_TRUE(WaitUntil([&] { return logs.HasPrefix("ServiceThread_Combo open err=0x5"); }));
    // The record goes with its members, so that the next scan serves the receiver.
    ASSERT_TRUE(PumpUntil([&] { return Combo() == nullptr; }));
    EXPECT_EQ(kb->pHidDev, nullptr);
    EXPECT_EQ(ms->pHidDev, nullptr);
    gate.shut = false;
    FindOurDevice(nullptr, &owner, 0);
    ASSERT_NE(Combo(), nullptr);
    ASSERT_NE(Obj(kb), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return combo_service_reading(Combo()); }));
    EXPECT_EQ(logs.CountPrefix("ServiceThread_Combo(Fir M2C) Start..."), 2);
    // It is served: notifications arrive and answers reach the members.
    emu->SetMemberOn(ComboEmulator::kKeyboard, false);
    ASSERT_TRUE(WaitUntil([&] { return Obj(kb)->m_bOnline.load() == 0; }));
    BYTE general[400] = {};
    EXPECT_EQ(Obj(ms)->GetLED(general, 400), 1);
    // The exit's stop ends the thread by the handle's cancel and joins it.
    StopWatcherThreads();
    EXPECT_EQ(logs.CountPrefix("ServiceThread_Combo(Fir M2C) exit"), 1);
    EXPECT_EQ(JoinFinishedComboServices(), 0);
}

TEST_F(ComboTest, TwoReceiversOfOneModelEachServeTheirOwnMembers) {
    Plug();
    const auto emu1 = emu;
    const std::string path1 = node + "&col01";
    Plug();
    const auto emu2 = emu;
    const std::string path2 = node + "&col01";
    FindOurDevice(nullptr, &owner, 0);
    ST_COMBO* c1 = find_combo_by_path(path1.c_str());
    ST_COMBO* c2 = find_combo_by_path(path2.c_str());
    ASSERT_TRUE(c1 && c2);
    ASSERT_TRUE(WaitUntil([&] { return combo_service_reading(c1) && combo_service_reading(c2); }));
    // The records follow the latest receiver; its answers reach them.
    ASSERT_TRUE(Obj(kb) && Obj(ms));
    EXPECT_EQ(Obj(kb)->GetPath(), path2);
    EXPECT_EQ(Obj(ms)->GetPath(), path2);
    EXPECT_EQ(c2->pKB, kb);
    EXPECT_EQ(c2->pMS, ms);
    EXPECT_EQ(c1->pKB, nullptr);
    EXPECT_EQ(c1->pMS, nullptr);
    const auto b512 = Pattern(512, 1), b80 = Pattern(80, 4);
    EXPECT_EQ(Obj(kb)->SetMatrix(1, b512.data(), 512), 1);
    EXPECT_EQ(Obj(ms)->SetMatrix(0, b80.data(), 80), 1);
    EXPECT_EQ(Head(emu2->Matrix(ComboEmulator::kKeyboard, 1), 512), b512);
    EXPECT_EQ(Head(emu2->Matrix(ComboEmulator::kMouse, 0), 80), b80);
    EXPECT_NE(Head(emu1->Matrix(ComboEmulator::kKeyboard, 1), 512), b512);
    // Receiver 1 pulled out: its record goes, the members of receiver 2 stay and answer.
    const auto kbObj = kb->pHidDev, msObj = ms->pHidDev;
    emu1->Unplug();
    ASSERT_TRUE(PumpUntil([&] { return find_combo_by_path(path1.c_str()) == nullptr; }));
    EXPECT_EQ(kb->pHidDev, kbObj);
    EXPECT_EQ(ms->pHidDev, msObj);
    BYTE general[400] = {};
    EXPECT_EQ(Obj(ms)->GetLED(general, 400), 1);
    EXPECT_EQ(Obj(kb)->SetMatrix(2, b512.data(), 512), 1);
    EXPECT_EQ(Head(emu2->Matrix(ComboEmulator::kKeyboard, 2), 512), b512);
    // Receiver 2 pulled out: its members go with it.
    emu2->Unplug();
    ASSERT_TRUE(PumpUntil([&] { return find_combo_by_path(path2.c_str()) == nullptr; }));
    EXPECT_EQ(kb->pHidDev, nullptr);
    EXPECT_EQ(ms->pHidDev, nullptr);
    checkProtocol = false;  // the pulled-out receiver saw a write cut short
}

TEST_F(ComboTest, OneExchangeAtATimeGoesThroughTheReceiver) {
    // The mouse reads its 400-byte general block (29 answers) again and again while the keyboard
    // takes a whole profile: neither exchange sees the other's answers on its way.
    Discover();
    ST_PROFILE profile;
    make_profile(&profile, "Profile1", kb);
    std::atomic<int> reads{0}, failed{0};
    // Stopped and joined at the end of the test body, however it ends.
    std::jthread mouse([&](std::stop_token stop) {
        BYTE general[400];
        while (!stop.stop_requested()) {
            if (Obj(ms)->GetLED(general, 400) == 1)
                ++reads;
            else
                ++failed;
        }
    });
    const int32_t r = kb->pHidDev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, 0xFF, 0);
    mouse.request_stop();
    mouse.join();
    EXPECT_EQ(r, 1);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(failed.load(), 0);
}

TEST_F(ComboTest, AMarkIsClearedOnlyOnceItsBlocksReachedTheMember) {
    // The member goes off at a report of a key apply with a macro key (the first, and each of the
    // last ones, the macro block's): the failed run keeps the mark, and the next run writes the
    // macros again.
    Discover();
    ST_MACRO* m = AddMacro("a", 4);
    ASSERT_NE(m, nullptr);
    checkProtocol = false;  // a member switched off mid-block leaves its block unfinished
    for (int member = 0; member < 2; ++member) {
        ST_DEV* rec = member == 0 ? kb : ms;
        const BYTE macroCmd = member == 0 ? 0x03 : 0x13;
        auto fresh = [&](ST_PROFILE* p) {
            make_profile(p, "Profile1", rec);
            p->key[0][1] = MacroKey(m->dwID);
            p->dwChangedLayers = 0x1;
        };
        ST_PROFILE clean;
        fresh(&clean);
        // The receiver numbers the reports from its start, as the records hold them.
        const int start = (int)Writes().size();
        ASSERT_EQ(rec->pHidDev->ApplySetting(&clean, nullptr, APPLY_PROGRESS_MSG, 0x01, 0), 1);
        const int total = (int)Writes().size() - start;
        ASSERT_GT(total, 4);
        EXPECT_EQ(emu->Stats()[(size_t)member].pace, 0);  // 15 ms a package, 100 ms after the macros
        for (int n : {1, total - 3, total - 2, total - 1, total}) {
            SCOPED_TRACE(testing::Message() << "member " << member << ", report " << n << " of " << total);
            ST_PROFILE profile;
            fresh(&profile);
            emu->Combo().offlineAtPacket = (int)Writes().size() + n;
            EXPECT_EQ(rec->pHidDev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, 0x01, 0), 0);
            emu->Combo().offlineAtPacket = 0;
            emu->SetMemberOn(member, true);
            ASSERT_TRUE(WaitUntil([&] { return rec->pHidDev->m_bOnline.load() == 1; }));
            EXPECT_EQ(profile.dwChangedLayers, 0x1u);
            const int before = BlocksOf(*emu, member, macroCmd);
            ASSERT_EQ(rec->pHidDev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, 0x01, 0), 1);
            EXPECT_EQ(BlocksOf(*emu, member, macroCmd), before + 1);
            EXPECT_EQ(profile.dwChangedLayers, 0u);
        }
    }
}
