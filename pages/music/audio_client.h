// The music capture: CAudioClient records what the default playback device plays (through
// platform/audio's loopback service), cuts it into blocks, turns each block into 23 band levels
// with our own FFT and hands them to the level callback. One object lives as long as the main
// dialog; capture runs on its own thread while music lighting is on, and a change of the default
// device restarts it 800 ms later.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/sync.h"
#include "platform/base/types.h"
#include "shell/page_services.h"

// The wave format of a capture run (the fields the blocks and the logs use).
struct ST_WAVEFORMAT {
    WORD wFormatTag = 0;
    WORD nChannels = 0;
    DWORD nSamplesPerSec = 0;
    DWORD nAvgBytesPerSec = 0;
    WORD nBlockAlign = 0;
    WORD wBitsPerSample = 0;
};
constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

constexpr int AUDIO_BANDS = 23;
constexpr int32_t AUDIO_RING_BYTES = 2 * 1024 * 1024;
constexpr UINT AUDIO_BLOCK_BYTES = 4096;
constexpr UINT AUDIO_BLOCK_BYTES_6CH = 6144;
constexpr UINT AUDIO_MAX_SAMPLES = 8192;
constexpr float AUDIO_GAIN_THRESHOLD = 0.005f;
constexpr float AUDIO_GAIN_TARGET = 0.03f;
constexpr double AUDIO_LEVEL_REFERENCE = 1073676289.0;  // 32767 squared
constexpr DWORD AUDIO_RESTART_DELAY_MS = 800;
constexpr int AUDIO_LOG_LIMIT = 50;
// The band frequencies in Hz, in band order.
extern const int g_audioBands[AUDIO_BANDS];

class CAudioClient {
public:
    CAudioClient();
    // Stops capture and joins the capture thread and a pending restart.
    virtual ~CAudioClient();
    CAudioClient(const CAudioClient&) = delete;
    CAudioClient& operator=(const CAudioClient&) = delete;

    // A new capture run unless one runs (running flag 1): a capture thread that is ending is
    // joined first, so there is never more than one.
    static void StartCapture(CAudioClient* client);
    // The capture thread's body: one RecordAudioStream.
    static DWORD CaptureThreadProc(CAudioClient* client);
    // The running flag := 0; the thread ends at its next wake.
    void Stop() { m_bRunning.store(0); }
    // Stops, ends the restart worker and joins every thread (the exit).
    void Shutdown();
    // The default-device notice (the service's thread): a render device other than the captured
    // one ends the run and asks for a restart 800 ms later.
    void OnDefaultDeviceChanged(int renderFlow, const std::string& id);
    std::string DeviceId();
    void SetDeviceId(const std::string& id);

    void* m_pUser = nullptr;
    MusicLevelCallback m_pfnCallback = nullptr;
    std::vector<float> m_ch0, m_ch1, m_re, m_im, m_power;
    std::vector<int32_t> m_levels;
    int32_t m_nLogCount = 0;
    uint32_t m_nNumSamples = 0;
    std::atomic<int32_t> m_bAutoGain{0};
    std::atomic<int32_t> m_bRunning{0};
    // Whether a restart after a device change may start capture (music lighting still on).
    std::function<bool()> m_pfnMayRestart;

private:
    void RestartWorker();
    std::mutex m_idLock;
    std::string m_szDevID;
    std::mutex m_threadLock;  // the capture thread object
    base::Thread m_thread;
    std::mutex m_restartLock;
    std::condition_variable_any m_restartCv;
    int64_t m_nRestartDue = 0;  // ms on the process clock, 0 none
    bool m_bRestartExit = false;
    bool m_bRestartStarted = false;
    base::Thread m_restart;
};

// One capture run; the last result code (0 when the server cannot be reached).
int RecordAudioStream(CAudioClient* client);
// Unpacks a block of 16-bit samples into the two channel vectors (m_nNumSamples frames).
bool GetAudioData(CAudioClient* client, const BYTE* data, UINT length, const ST_WAVEFORMAT& format);
// A float sample as a 16-bit one: the low 16 bits of trunc(sample x 32767); NaN gives 0 and the
// product is held within 32 bits first (infinities included).
int16_t float_to_pcm16(float sample);
// The gain step: RMS of count samples above 0.005 scales every sample by 0.03 / RMS, each held at
// -1.0 from below.
void apply_auto_gain(float* samples, size_t count);
// The factor of the gain step (0.03 / RMS) into *factor; false (no scaling) when the RMS of the
// count samples is at most 0.005.
bool auto_gain_factor(const float* samples, size_t count, float* factor);
// One sample scaled by the gain factor, held at -1.0 from below.
inline float gained_sample(float sample, float factor) { return std::max(sample * factor, -1.0f); }

namespace FFT {
// Analyses one 16-bit block and calls the level callback.
void Compute(UINT length, const BYTE* data, CAudioClient* client, const ST_WAVEFORMAT& format);
// Radix-2 forward transform of n real values (n a power of two). Throws std::invalid_argument
// "Invalid argument" for a missing array, "Number of samples must be power of 2" for another n.
void Transform(unsigned n, const float* input, float* realOut, float* imagOut);
// out[k] = re[k]^2 + im[k]^2 for k < count / 2.
void PowerSpectrum(const float* re, const float* im, unsigned count, float* out);
// The 23 levels of a power spectrum of an n-point transform at the rate.
void BandLevels(const float* power, unsigned n, DWORD rate, int32_t out[AUDIO_BANDS]);
}  // namespace FFT

// The music capture as the shell sees it (gPageFactories.MusicCapture).
class CMusicCapture final : public IMusicCapture {
public:
    CMusicCapture(MusicLevelCallback fn, void* user);
    void Start() override { CAudioClient::StartCapture(&m_client); }
    void Stop() override { m_client.Stop(); }
    void SetAutoGain(int on) override { m_client.m_bAutoGain.store(on); }
    bool Running() const override { return m_client.m_bRunning.load() != 0; }
    void Shutdown() override { m_client.Shutdown(); }
    CAudioClient m_client;
};
std::unique_ptr<IMusicCapture> make_music_capture(MusicLevelCallback fn, void* user);
