// Scenario files and the emulators they make, through the sim host.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/hid/hid.h"
#include "sim/scenario.h"
#include "sim/tarn_kb/tarn_kb_emulator.h"
#include "tests/support/test_support.h"

namespace {

const hid::HidDeviceInfo* Find(const std::vector<hid::HidDeviceInfo>& all, WORD pid, WORD page) {
    for (const auto& i : all)
        if (i.pid == pid && i.usagePage == page) return &i;
    return nullptr;
}

// Makes the host the HID backend and opens the command collection (page 0xFF00) of the keyboard
// with PID 0x0001 on it; the caller closes the handle and clears the backend.
void OpenCommandCollection(hid::sim::SimHost& host, hid::HidHandle* h) {
    hid::SetBackend(&host);
    const auto all = host.Enumerate();
    const hid::HidDeviceInfo* cmd = Find(all, 0x0001, 0xFF00);
    ASSERT_NE(cmd, nullptr);
    ASSERT_EQ(hid::HidOpen(cmd->path, h), hid::HidError::Ok);
}

}  // namespace

TEST(Scenario, AllSamplesConnectsTheSampleTarnKeyboards) {
    hid::sim::SimHost host;
    std::vector<sim::SimDevice> devs;
    ASSERT_TRUE(sim::LoadScenario(testing_support::SourceDir() + "/sim/scenarios/all-samples.ini", host, &devs));
    // Four keyboards, the mouse on its cable and behind its receiver, the two Moss receivers, the
    // combo receiver of the Fir pair.
    ASSERT_EQ(devs.size(), 9u);
    EXPECT_EQ(devs[0].name, "Alder 104");
    EXPECT_EQ(devs[2].family, "tarn_kb");
    auto all = host.Enumerate();
    // Each Tarn keyboard: a boot keyboard interface, then media and command collections; the Fenn
    // keyboard: a boot keyboard interface and its vendor node of four collections; each mouse
    // interface: media and command collections; each Moss or combo receiver: its one vendor collection.
    ASSERT_EQ(all.size(), 21u);
    const struct {
        WORD pid;
        WORD page;
        WORD usage;
        UINT input;
    } cmd[] = {{0x0001, 0xFF00, 1, 0}, {0x0002, 0xFF02, 2, 8}, {0x0004, 0xFF00, 1, 0}};
    for (const auto& c : cmd) {
        const hid::HidDeviceInfo* i = Find(all, c.pid, c.page);
        ASSERT_NE(i, nullptr) << c.pid;
        EXPECT_EQ(i->vid, 0x1209);
        EXPECT_EQ(i->usage, c.usage);
        EXPECT_EQ(i->featureLen, 520u);
        EXPECT_EQ(i->inputLen, c.input);
        const hid::HidDeviceInfo* media = Find(all, c.pid, 0x0C);
        ASSERT_NE(media, nullptr);
        EXPECT_EQ(media->inputLen, 3u);
    }
    // The dual-mode keyboard answers with its pairing code.
    auto* dune = dynamic_cast<sim::TarnKbEmulator*>(devs[2].interfaces[1].get());
    ASSERT_NE(dune, nullptr);
    BYTE req[520] = {6, 0x82, 1, 0, 1, 0, 6, 0};
    ASSERT_EQ(dune->OnSetFeature(req, 520), hid::HidError::Ok);
    BYTE ans[520] = {6};
    ASSERT_EQ(dune->OnGetFeature(ans, 520), hid::HidError::Ok);
    EXPECT_EQ(std::vector<BYTE>(ans + 8, ans + 14), (std::vector<BYTE>{0x44, 0x55, 0x4E, 0x45, 0x00, 0x01}));

    // Elm 104R and Dune 104W behind their Moss receivers, Fir 104C behind its combo receiver: each
    // receiver answers with its keyboard's code.
    EXPECT_EQ(devs[6].name, "Elm 104R");
    EXPECT_EQ(devs[7].name, "Dune 104W receiver");
    EXPECT_EQ(devs[8].name, "Fir 104C + Fir M2C");
    EXPECT_EQ(devs[8].family, "combo");
    hid::SetBackend(&host);
    const struct {
        WORD pid;
        BYTE id, usage;
        std::vector<BYTE> code;
    } receivers[] = {{0x0006, 0x13, 2, {0x45, 0x4C, 0x4D, 0x00, 0x00, 0x01}},
                     {0x0005, 0x13, 2, {0x44, 0x55, 0x4E, 0x45, 0x00, 0x01}},
                     {0x0007, 0x15, 1, {0x46, 0x49, 0x52, 0x00, 0x00, 0x01}}};
    for (const auto& r : receivers) {
        const hid::HidDeviceInfo* i = Find(all, r.pid, 0xFF02);
        ASSERT_NE(i, nullptr) << r.pid;
        EXPECT_EQ(i->usage, r.usage);
        EXPECT_EQ(i->inputLen, 20u);
        EXPECT_EQ(i->outputLen, 20u);
        EXPECT_EQ(i->reportId, r.id);
        hid::HidHandle h = 0;
        ASSERT_EQ(hid::HidOpen(i->path, &h), hid::HidError::Ok);
        BYTE q[20] = {r.id, 0x05, 1, 0, 0};
        for (int k = 0; k < 19; ++k) q[19] = (BYTE)(q[19] + q[k]);
        EXPECT_EQ(hid::HidWrite(h, q, 20), hid::HidError::Ok);
        BYTE a[20] = {};
        size_t got = 0;
        EXPECT_EQ(hid::HidRead(h, a, 20, 1000, &got), hid::HidError::Ok);
        EXPECT_EQ(std::vector<BYTE>(a + 5, a + 11), r.code) << r.pid;
        hid::HidClose(h);
    }
    hid::SetBackend(nullptr);
}

TEST(Scenario, BadSectionsAreSkippedWithAReason) {
    testing_support::TempDir dir;
    std::string path =
        dir.Write("s.ini",
                  "[notes]\nText=no family here\n"
                  "[A]\nFamily=tarn_kb\nProtocol=25\n"
                  "[B]\nFamily=toaster\n"
                  "[C]\nFamily=tarn_kb\nCode=1,2,3\n"
                  "[E]\nFamily=tarn_kb\nLateAnswers=2:100,3\n"
                  "[D]\nFamily=TARN_KB\nPID=0x0009\nProtocol=26\nScreen=1\nRejectPages=2\nDelayAnswer=3\n"
                  "DelayMs=40\nUnplugAtPacket=9\nWrongPacketAt=4\nDropAnswer=5\nPower=20,0x10\n"
                  "LateAnswers= 2:9000, 0x4:3000\nGifMismatch=1\n");
    std::string errors;
    auto devs = sim::ReadScenario(path, &errors);
    ASSERT_EQ(devs.size(), 1u);
    EXPECT_EQ(devs[0].name, "D");
    EXPECT_NE(errors.find("[A]: Protocol must be 24 or 26"), std::string::npos);
    EXPECT_NE(errors.find("[B]: unknown family toaster"), std::string::npos);
    EXPECT_NE(errors.find("[C]: Code needs 6 bytes"), std::string::npos);
    EXPECT_NE(errors.find("[E]: LateAnswers needs N:ms pieces"), std::string::npos);
    auto* kb = dynamic_cast<sim::TarnKbEmulator*>(devs[0].interfaces[1].get());
    ASSERT_NE(kb, nullptr);
    EXPECT_EQ(kb->Pid(), 0x0009);
    EXPECT_EQ(kb->ReportId(), 9);
    EXPECT_EQ(kb->Faults().rejectPages, 2);
    EXPECT_EQ(kb->Faults().delayAnswer, 3);
    EXPECT_EQ(kb->Faults().delayMs, 40);
    EXPECT_EQ(kb->Faults().unplugAtPacket, 9);
    EXPECT_EQ(kb->Faults().wrongPacketAt, 4);
    EXPECT_EQ(kb->Faults().dropAnswer, 5);
    ASSERT_EQ(kb->Faults().lateAnswers.size(), 2u);
    EXPECT_EQ(kb->Faults().lateAnswers[0].n, 2);
    EXPECT_EQ(kb->Faults().lateAnswers[0].ms, 9000);
    EXPECT_EQ(kb->Faults().lateAnswers[1].n, 4);
    EXPECT_EQ(kb->Faults().lateAnswers[1].ms, 3000);
    EXPECT_TRUE(kb->Faults().gifMismatch);

    hid::sim::SimHost host;
    EXPECT_FALSE(sim::LoadScenario(dir.File("missing.ini"), host));
}

TEST(Scenario, QuillSimLoadsIntoTheProcessHost) {
    testing_support::TempDir dir;
    std::string path = dir.Write("one.ini", "[K]\nFamily=tarn_kb\nPID=0x0001\n");
    testing_support::ScopedEnv hidEnv("QUILL_HID", "sim");
    testing_support::ScopedEnv simEnv("QUILL_SIM", path.c_str());
    ASSERT_TRUE(sim::RegisterScenarioLoader());
    auto all = hid::HidEnumerate();
    EXPECT_EQ(all.size(), 3u);
    EXPECT_TRUE(sim::RegisterScenarioLoader());  // once per process: nothing more is plugged
    EXPECT_EQ(hid::HidEnumerate().size(), 3u);
    hid::sim::SimHost::Instance().Clear();
}

TEST(Scenario, SimCommandPlugsListsAndUnplugsOnTheProcessHost) {
    testing_support::TempDir dir;
    const std::string one =
        dir.Write("one.ini", "[K1]\nFamily=tarn_kb\nPID=0x0001\n[K2]\nFamily=tarn_kb\nPID=0x0002\n");
    const std::string none = dir.Write("none.ini", "[Note]\nText=no device here\n");
    hid::sim::SimHost& host = hid::sim::SimHost::Instance();
    host.Clear();
    EXPECT_EQ(sim::RunSimCommand("plug " + one), "ok 2");
    EXPECT_EQ(host.Enumerate().size(), 6u);  // three collections each
    EXPECT_EQ(sim::RunSimCommand("  list "), "ok K1 plugged; K2 plugged");
    EXPECT_EQ(sim::RunSimCommand("unplug K2"), "ok 1");
    EXPECT_EQ(sim::RunSimCommand("unplug K2"), "error: no plugged device named K2");
    EXPECT_EQ(sim::RunSimCommand("list"), "ok K1 plugged; K2 unplugged");
    for (auto& i : host.Enumerate()) EXPECT_EQ(i.pid, 0x0001);
    EXPECT_EQ(sim::RunSimCommand("plug " + none).rfind("error: no device plugged from " + none, 0), 0u);
    EXPECT_EQ(sim::RunSimCommand("plug " + dir.File("missing.ini")).rfind("error: ", 0), 0u);
    for (const char* bad : {"", "plug", "unplug", "list extra", "replug K1"})
        EXPECT_EQ(sim::RunSimCommand(bad).rfind("error: usage: ", 0), 0u) << bad;
    // Plug cycles keep only the latest unplugged device of each name.
    const std::string k2 = dir.Write("k2.ini", "[K2]\nFamily=tarn_kb\nPID=0x0002\n");
    for (int cycle = 0; cycle < 5; ++cycle) {
        ASSERT_EQ(sim::RunSimCommand("plug " + k2), "ok 1");
        ASSERT_EQ(sim::RunSimCommand("unplug K2"), "ok 1");
    }
    EXPECT_EQ(sim::RunSimCommand("list"), "ok K1 plugged; K2 unplugged");
    ASSERT_EQ(sim::RunSimCommand("plug " + k2), "ok 1");
    EXPECT_EQ(sim::RunSimCommand("list"), "ok K1 plugged; K2 unplugged; K2 plugged");
    host.Clear();
}

TEST(Scenario, SimStatsAnswersWhatAPluggedDeviceReceived) {
    testing_support::TempDir dir;
    const std::string file = dir.Write(
        "two.ini", "[K1]\nFamily=tarn_kb\nPID=0x0001\n[Fir]\nFamily=combo\nPID=0x0007\n[Cedar]\nFamily=fenn\n");
    const std::string again = dir.Write("k1.ini", "[K1]\nFamily=tarn_kb\nPID=0x0001\n");
    hid::sim::SimHost& host = hid::sim::SimHost::Instance();
    host.Clear();
    ASSERT_EQ(sim::RunSimCommand("plug " + file), "ok 3");
    const auto hex = [](uint32_t v) {
        char b[9];
        std::snprintf(b, sizeof b, "%08x", v);
        return std::string(b);
    };
    const std::string fresh = hex(sim::TarnKbEmulator(sim::TarnKbEmulator::Config{}).Stats()[0].memory);
    // Before any write: the checksum alone; a combo receiver answers for both members.
    EXPECT_EQ(sim::RunSimCommand("stats K1"), "ok K1: mem=" + fresh + " pace=0");
    const std::string fir = sim::RunSimCommand("stats Fir");
    EXPECT_EQ(fir.rfind("ok Fir: keyboard mem=", 0), 0u) << fir;
    EXPECT_NE(fir.find(" pace=0; mouse mem="), std::string::npos) << fir;
    for (const char* bad : {"stats Nobody", "stats k1", "stats K1 extra"})
        EXPECT_EQ(sim::RunSimCommand(bad), std::string("error: no device named ") + (bad + 6)) << bad;
    EXPECT_EQ(sim::RunSimCommand("stats").rfind("error: usage: ", 0), 0u);

    // Written through the host as a program would: the LED block and layer 1 of the matrix.
    hid::HidHandle h = 0;
    ASSERT_NO_FATAL_FAILURE(OpenCommandCollection(host, &h));
    std::vector<BYTE> led = {6, 0x04, 0, 0, 1, 0, 128, 0};
    led.resize(8 + 128, 0x7E);
    led.resize(520, 0);
    std::vector<BYTE> layer = {6, 0x03, 1, 0, 1, 0, 0, 2, 1, 2, 3};  // a whole layer of 512 bytes
    layer.resize(520, 0);
    for (const auto* r : {&led, &led, &layer})
        ASSERT_EQ(hid::HidSetFeature(h, r->data(), r->size()), hid::HidError::Ok);
    hid::HidClose(h);
    hid::SetBackend(nullptr);
    const std::string written = sim::RunSimCommand("stats K1");
    EXPECT_EQ(written.rfind("ok K1: 0x03=1 0x04=2 mem=", 0), 0u) << written;
    EXPECT_NE(written.substr(0, written.find(" pace=")), "ok K1: 0x03=1 0x04=2 mem=" + fresh);
    // The three reports came at once, without the 20 ms the keyboard needs before each.
    EXPECT_EQ(written.substr(written.find(" pace=")), " pace=2") << written;

    // Unplugged, it still answers with what it holds; plugged again from a file, the new one answers.
    EXPECT_EQ(sim::RunSimCommand("unplug K1"), "ok 1");
    EXPECT_EQ(sim::RunSimCommand("stats K1"), written);
    ASSERT_EQ(sim::RunSimCommand("plug " + again), "ok 1");
    EXPECT_EQ(sim::RunSimCommand("stats K1"), "ok K1: mem=" + fresh + " pace=0");
    EXPECT_EQ(sim::RunSimCommand("stats Cedar").rfind("ok Cedar: mem=", 0), 0u);
    host.Clear();
}

TEST(Scenario, SimSysValuesDecodesTheLastPacketAKeyboardTook) {
    testing_support::TempDir dir;
    const std::string file = dir.Write("kb.ini", "[K1]\nFamily=tarn_kb\nPID=0x0001\n[Cedar]\nFamily=fenn\n");
    hid::sim::SimHost& host = hid::sim::SimHost::Instance();
    host.Clear();
    ASSERT_EQ(sim::RunSimCommand("plug " + file), "ok 2");
    EXPECT_EQ(sim::RunSimCommand("sysvalues K1"), "ok K1: packets=0");
    EXPECT_EQ(sim::RunSimCommand("sysvalues Cedar"), "error: Cedar keeps no system values");
    EXPECT_EQ(sim::RunSimCommand("sysvalues Nobody"), "error: no device named Nobody");

    hid::HidHandle h = 0;
    ASSERT_NO_FATAL_FAILURE(OpenCommandCollection(host, &h));
    // 2024-02-29 (a Thursday) 23:59:58; the year's low byte first.
    const std::vector<BYTE> good = {37, 5, 61, 0xE8, 0x07, 2, 29, 23, 59, 58, 4, 0, 0, 0};
    const auto with = [&](size_t at, BYTE v) {
        std::vector<BYTE> p = good;
        p[at] = v;
        return p;
    };
    const struct {
        std::vector<BYTE> packet;
        std::string answer;
    } cases[] = {
        {good, "volume=37 cpu=5 memory=61 time=2024-02-29 23:59:58 weekday=4"},
        {{100, 100, 100, 0x33, 0x08, 12, 31, 0, 0, 0, 0, 0, 0, 0},
         "volume=100 cpu=100 memory=100 time=2099-12-31 00:00:00 weekday=0"},
        {with(0, 101), "error: K1: volume 101 out of 0-100"},
        {with(5, 0), "error: K1: month 0 out of 1-12"},
        {with(10, 7), "error: K1: day of the week 7 out of 0-6"},
        {with(12, 1), "error: K1: byte 12 is 1, not 0"},
    };
    const auto send = [&](const std::vector<BYTE>& packet) {
        std::vector<BYTE> r = {6, 0x0B, 0, 0, 1, 0, (BYTE)packet.size(), 0};
        r.insert(r.end(), packet.begin(), packet.end());
        r.resize(520, 0);
        return hid::HidSetFeature(h, r.data(), r.size());
    };
    int n = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(send(c.packet), hid::HidError::Ok);  // the device takes it; showing it is another matter
        ++n;
        const bool bad = c.answer.rfind("error: ", 0) == 0;
        EXPECT_EQ(sim::RunSimCommand("sysvalues K1"),
                  bad ? c.answer : "ok K1: packets=" + std::to_string(n) + " " + c.answer);
    }
    // A packet of another size is refused by the keyboard and counts nothing.
    EXPECT_EQ(send(std::vector<BYTE>(good.begin(), good.end() - 1)), hid::HidError::IoError);
    EXPECT_EQ(sim::RunSimCommand("sysvalues K1"), std::end(cases)[-1].answer);  // the last one taken
    // Every packet counts; the last one decides the answer.
    ASSERT_EQ(send(good), hid::HidError::Ok);
    EXPECT_EQ(sim::RunSimCommand("sysvalues K1"), "ok K1: packets=" + std::to_string(n + 1) + " " + cases[0].answer);
    hid::HidClose(h);
    hid::SetBackend(nullptr);
    host.Clear();
}
