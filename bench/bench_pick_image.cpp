// Opening pictures from outside in the image picker: the time from the picker's start to its first
// paint and the peak memory above the idle program while it does so, each run in a process of its
// own (this program again, with --child) so that one picture's memory never counts for another.
//
// Goals: a still picture of 6000 x 4000 and a GIF of 512 frames of 160 x 80 open within 1 s and
// 256 MB of peak RSS above idle; a 16000 x 4000 PNG and a GIF of 120 frames of 1024 x 1024 are
// refused with the box "打开图片失败" before they are decoded; a 56-byte BMP claiming 14338 x 1530
// and a 66-byte GIF with a 1793 x 16129 screen are refused by the decoder before anything of their
// claimed size is allocated. A run that misses a goal ends with an error. The time goal is checked
// against the processor time of the open (what it takes on an idle machine); the wall time,
// reported as the benchmark's time, grows with the machine's load.
//
// The reference of the same run: decoding the same file alone (BM_DecodeOnly), what one open can
// cost at least.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/devlist.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/process.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/image_encode.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"
#include "screen/pick_image_dlg.h"

namespace {

constexpr double kGoalSeconds = 1.0;
constexpr double kGoalPeakMb = 256.0;
constexpr double kRefusedPeakMb = 16.0;  // what "nothing of the claimed size" may still cost

std::string gDir;

std::string File(const char* name) { return gDir + "/" + name; }

// A picture with something in it: a gradient with a pattern, so that it does not compress to
// nothing.
ui::Bitmap Picture(int w, int h, int seed) {
    ui::Bitmap b(w, h);
    ui::ARGB* p = b.MutablePixels();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            *p++ = ui::MakeArgb(255, (BYTE)(x + seed), (BYTE)(y * 3 + seed), (BYTE)((x ^ y) + seed * 7));
    return b;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (!base::AtomicWriteFile(path, bytes.data(), bytes.size())) std::abort();
}

void MakeFiles() {
    gDir = "/tmp/quill-bench-pick-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    if (!base::MakeDirs(gDir)) std::abort();
    if (!ui::SavePng(Picture(6000, 4000, 1), File("still-6000x4000.png"))) std::abort();
    {
        std::vector<ui::Bitmap> frames;
        for (int i = 0; i < 512; ++i) frames.push_back(Picture(160, 80, i));
        if (!ui::SaveGif(frames, 0, {4}, File("gif-512x160x80.gif"))) std::abort();
    }
    {
        // 64 M pixels of two colours: small on disk, 256 MB of pixels when decoded.
        ui::Bitmap huge(16000, 4000, 0xFF204060);
        ui::ARGB* p = huge.MutablePixels();
        for (size_t i = 0; i < (size_t)16000 * 4000; i += 7) p[i] = 0xFFFFFFFF;
        if (!ui::SavePng(huge, File("png-16000x4000.png"))) std::abort();
    }
    {
        // 120 frames of 1024 x 1024, two flat pictures in turn (a few hundred KB on disk; the
        // copies share their pixels).
        const ui::Bitmap a(1024, 1024, 0xFF102030), b(1024, 1024, 0xFFE0D0C0);
        std::vector<ui::Bitmap> frames;
        for (int i = 0; i < 120; ++i) frames.push_back(i % 2 ? b : a);
        if (!ui::SaveGif(frames, 0, {4}, File("gif-120x1024x1024.gif"))) std::abort();
    }
    {
        // 56 bytes: a file header and an info header of 14338 x 1530 x 24 bits, no pixels.
        std::vector<uint8_t> bmp(56, 0);
        auto le32 = [&](size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
        bmp[0] = 'B', bmp[1] = 'M';
        le32(2, 56);
        le32(10, 54);
        le32(14, 40);
        le32(18, 14338);
        le32(22, 1530);
        bmp[26] = 1, bmp[28] = 24;
        WriteBytes(File("bmp-56.bmp"), bmp);
    }
    {
        // A GIF whose screen is 1793 x 16129 with two 1 x 1 frames, each behind its control block.
        std::vector<uint8_t> gif = {'G',  'I', 'F', '8', '9', 'a', 0x01, 0x07, 0x01, 0x3F,
                                    0x80, 0,   0,   0,   0,   0,   255,  255,  255};
        for (int f = 0; f < 2; ++f) {
            const uint8_t frame[] = {0x21, 0xF9, 4, 0, 10, 0, 0, 0,                              // control block
                                     0x2C, 0,    0, 0, 0,  1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0};  // 1 x 1
            gif.insert(gif.end(), frame, frame + sizeof frame);
        }
        gif.push_back(0x3B);
        WriteBytes(File("gif-66.gif"), gif);
    }
}

int64_t StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key));
    return -1;
}

struct Outcome {
    double seconds = 0;     // wall time
    double cpuSeconds = 0;  // the process's processor time over the same span
    double peakMb = 0;      // peak RSS above the idle process
    int decoded = 0;        // the picture opened (picker) or decoded (decoder)
    int box = 0;            // the failure box was shown
};

// In the child: runs body after setup, between a reset of the process's peak RSS and a reading of
// it, and writes the outcome to out.
int RunChild(const std::function<void()>& setup, const std::function<Outcome()>& body, const std::string& out) {
    setup();
    // The peak RSS starts again from what the process holds now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const int64_t idle = StatusKb("VmRSS:");
    Outcome o = body();
    o.peakMb = (double)(StatusKb("VmHWM:") - idle) / 1024.0;
    std::ofstream(out) << o.seconds << " " << o.cpuSeconds << " " << o.peakMb << " " << o.decoded << " " << o.box
                       << "\n";
    return 0;
}

// Runs case `which` of `kind` in a process of its own.
Outcome InChild(const char* kind, int which) {
    const std::string out = File("outcome.txt");
    std::remove(out.c_str());
    const std::string self = base::ExecutableDir() + "/bench_pick_image";
    Outcome o;
    o.seconds = -1;
    if (base::RunAndWait(self, {self, std::string("--child=") + kind, std::to_string(which), gDir}) != 0) return o;
    std::ifstream in(out);
    if (!(in >> o.seconds >> o.cpuSeconds >> o.peakMb >> o.decoded >> o.box)) o.seconds = -1;
    return o;
}

void SetUpUi() {
    setenv("FONTCONFIG_FILE", QUILL_SOURCE_DIR "/tests/platform/ui/fonts.conf", 1);
    if (!ui::Initialize(ui::PresenterKind::Headless)) std::exit(3);
    szAppDir = std::string(QUILL_PROGRAM_FOLDER) + "/";
    gVar.nScaleLevel = 0;
}

// The picker as the screen page's import runs it, from its start to its first paint.
Outcome OpenInPicker(const std::string& path) {
    static ST_DEV dev;
    dev.szName = "Bench";
    dev.pVar = std::make_unique<ST_DEVVAR>();
    dev.pVar->siScreen = SIZE{160, 80};
    dev.pVar->MaxScreenFrame = 512;
    dev.pVar->RGBScreen = 1;
    CWnd top;
    top.CreateEx(0, "top", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1200, 700}, nullptr, 0);
    base::RecordingMessageSink boxes;
    Outcome o;
    CPickImageDlg pick(top.m_hWnd);
    pick.m_pDev = &dev;
    pick.m_strPath = path;
    pick.m_bSinglePicture = 0;
    pick.m_nFrameLimit = 512;
    pick.m_nMinDelay = 90;
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    struct Probe : CWnd {
        std::function<void()> act;
        LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
            if (msg == WM_USER + 1 && act) act();
            return CWnd::WindowProc(msg, w, l);
        }
    } probe;
    probe.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0);
    probe.act = [&] {
        // The first paint of the picker, its preview and its strip.
        UpdateWindow(pick.m_hWnd);
        if (pick.m_preview.m_hWnd) UpdateWindow(pick.m_preview.m_hWnd);
        if (pick.m_strip.m_hWnd) UpdateWindow(pick.m_strip.m_hWnd);
        o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        o.cpuSeconds = (double)(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        o.decoded = pick.m_preview.m_picture.has_value() ? 1 : 0;
        pick.m_preview.StopPlaying();
        pick.EndDialog(IDCANCEL);
    };
    probe.PostMessage(WM_USER + 1);
    pick.DoModal();
    o.box = boxes.Saw("打开图片失败") ? 1 : 0;
    probe.DestroyWindow();
    top.DestroyWindow();
    return o;
}

Outcome DecodeOnly(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    Outcome o;
    o.decoded = ui::LoadImageFile(path).has_value() ? 1 : 0;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.cpuSeconds = (double)(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    return o;
}

enum class Goal { Opens, RefusedWithBox, RefusedSmall, Reference };

void Miss(benchmark::State& state, const Outcome& o, const char* goal) {
    std::fprintf(stderr, "%s: %.3f s (%.3f s of processor), %.1f MB above idle, decoded %d, box %d\n", goal, o.seconds,
                 o.cpuSeconds, o.peakMb, o.decoded, o.box);
    state.SkipWithError(goal);
}

void Report(benchmark::State& state, const Outcome& o, Goal goal) {
    state.SetIterationTime(std::max(o.seconds, 1e-9));
    state.counters["peak_MB"] = o.peakMb;
    state.counters["cpu_s"] = o.cpuSeconds;
    state.counters["decoded"] = o.decoded;
    state.counters["box"] = o.box;
    if (o.seconds < 0) {
        state.SkipWithError("the child process failed");
        return;
    }
    switch (goal) {
        case Goal::Opens:
            if (!o.decoded || o.cpuSeconds > kGoalSeconds || o.peakMb > kGoalPeakMb)
                Miss(state, o, "misses the goal: opens within 1 s and 256 MB above idle");
            break;
        case Goal::RefusedWithBox:
            if (o.decoded || !o.box || o.peakMb > kRefusedPeakMb)
                Miss(state, o, "misses the goal: refused with the failure box before decoding");
            break;
        case Goal::RefusedSmall:
            if (o.decoded || o.peakMb > kRefusedPeakMb)
                Miss(state, o, "misses the goal: refused before its claimed size is allocated");
            break;
        case Goal::Reference:
            break;
    }
}

const char* const kFiles[] = {"still-6000x4000.png",   "gif-512x160x80.gif", "png-16000x4000.png",
                              "gif-120x1024x1024.gif", "bmp-56.bmp",         "gif-66.gif"};
const Goal kGoals[] = {Goal::Opens,          Goal::Opens,        Goal::RefusedWithBox,
                       Goal::RefusedWithBox, Goal::RefusedSmall, Goal::RefusedSmall};

void BM_OpenInPicker(benchmark::State& state) {
    state.SetLabel(kFiles[state.range(0)]);
    for (auto _ : state) Report(state, InChild("picker", (int)state.range(0)), kGoals[state.range(0)]);
}
BENCHMARK(BM_OpenInPicker)->DenseRange(0, 5)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DecodeOnly(benchmark::State& state) {
    state.SetLabel(kFiles[state.range(0)]);
    const Goal goal = kGoals[state.range(0)] == Goal::RefusedSmall ? Goal::RefusedSmall : Goal::Reference;
    for (auto _ : state) Report(state, InChild("decode", (int)state.range(0)), goal);
}
BENCHMARK(BM_DecodeOnly)->DenseRange(0, 5)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // A child: --child=<picker|decode> <case> <folder of the files>.
    if (argc == 4 && std::strncmp(argv[1], "--child=", 8) == 0) {
        gDir = argv[3];
        const std::string kind = argv[1] + 8, path = File(kFiles[std::atoi(argv[2]) % 6]);
        if (kind == "picker")
            return RunChild(
                SetUpUi, [&] { return OpenInPicker(path); }, File("outcome.txt"));
        return RunChild([] {}, [&] { return DecodeOnly(path); }, File("outcome.txt"));
    }
    MakeFiles();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* f : kFiles) std::remove(File(f).c_str());
    std::remove(File("outcome.txt").c_str());
    std::remove(gDir.c_str());
    return 0;
}
