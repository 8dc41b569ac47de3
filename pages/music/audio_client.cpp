/*
 * Captures what the default playback device plays and reports one level per frequency of
 * g_audioBands to a callback. The capture thread runs RecordAudioStream, which turns packets into
 * 16-bit samples, gathers them in a ring and hands whole blocks to FFT::Compute. There the first
 * channel is transformed, squared into powers and reduced to band levels. A second thread restarts
 * the capture after the default device has changed. Clearing m_bRunning asks a run to end, which
 * it does at its next wake. Separate locks guard the device id, the capture thread and the restart
 * state.
 */
#include "pages/music/audio_client.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "core/log.h"
#include "core/ring_buffer.h"
#include "core/stores.h"
#include "platform/audio/loopback.h"
#include "platform/base/clock.h"

// Frequencies in Hz, rising; entry i decides which bin fills level i, so the order is also the
// order of the levels the callback gets.
const int g_audioBands[AUDIO_BANDS] = {30,   60,   100,  160,  240,  300,  350,  400,  440,   500,   600,  800,
                                       1000, 1500, 2000, 2600, 3000, 4000, 6000, 8000, 10000, 14000, 16000};

namespace {

constexpr WORD WAVE_FORMAT_IEEE_FLOAT_BITS = 32;

void log_format(const char* what, const ST_WAVEFORMAT& f) {
    pfnLog(
        "%s: wFormatTag=0x%x, wBitsPerSample=%d, nSamplesPerSec=%d, nBlockAlign=%d, nAvgBytesPerSec=%d, nChannels=%d",
        what, f.wFormatTag, f.wBitsPerSample, (int)f.nSamplesPerSec, f.nBlockAlign, (int)f.nAvgBytesPerSec,
        f.nChannels);
}

// Rate and channels stay, and the sizes are derived again: stereo at 48000 gives a block of 4
// bytes and 192000 bytes a second.
void to_pcm16(ST_WAVEFORMAT& f) {
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.wBitsPerSample = 16;
    f.nBlockAlign = (WORD)(f.nChannels * 2);
    f.nAvgBytesPerSec = (DWORD)f.nBlockAlign * f.nSamplesPerSec;
}

// Compares at most n characters without regard to case. Texts shorter than n must also agree in
// length: "abc" and "ABCD" match for n = 3 but not for n = 260.
bool iequal_prefix(const std::string& a, const std::string& b, size_t n) {
    const size_t la = std::min(a.size(), n), lb = std::min(b.size(), n);
    if (la != lb) return false;
    for (size_t i = 0; i < la; ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

// The smallest power of two not below v: 2880 gives 4096, 1024 stays 1024 and 0 gives 1. The bound
// of 1 << 30 keeps the shift from running over to 0 and the loop from never ending.
unsigned next_pow2(unsigned v) {
    unsigned p = 1;
    while (p < v && p < (1u << 30)) p <<= 1;
    return p;
}

}  // namespace

// ---- CAudioClient ----

CAudioClient::CAudioClient() {
    // Restarts are allowed unless the owner sets a condition of its own; RestartWorker takes an
    // empty function as a yes too.
    m_pfnMayRestart = [] { return true; };
}

CAudioClient::~CAudioClient() { Shutdown(); }

std::string CAudioClient::DeviceId() {
    std::lock_guard<std::mutex> g(m_idLock);
    return m_szDevID;
}

// The lock is needed because the capture thread sets the id while the handler for device changes
// compares and replaces it.
void CAudioClient::SetDeviceId(const std::string& id) {
    std::lock_guard<std::mutex> g(m_idLock);
    m_szDevID = id.substr(0, 259);
}

void CAudioClient::StartCapture(CAudioClient* client) {
    if (!client) return;
    std::lock_guard<std::mutex> g(client->m_threadLock);
    if (client->m_bRunning.load() == 1) return;
    // A run that was told to stop ends at its next wake: wait for it, so one thread at most runs.
    if (client->m_thread.Joinable()) client->m_thread.Join();
    client->m_bRunning.store(1);
    // The log budget counts per run, so each new capture logs its first packets again.
    client->m_nLogCount = 0;
    client->m_thread.Start([client] { CaptureThreadProc(client); }, "audio capture");
}

DWORD CAudioClient::CaptureThreadProc(CAudioClient* client) {
    RecordAudioStream(client);
    return 0;
}

// The restart worker is ended and joined before the capture thread, because it can put a new run
// into m_thread through StartCapture.
void CAudioClient::Shutdown() {
    m_bRunning.store(0);
    {
        std::lock_guard<std::mutex> g(m_restartLock);
        m_bRestartExit = true;
    }
    m_restartCv.notify_all();
    if (m_restart.Joinable()) m_restart.Join();
    std::lock_guard<std::mutex> g(m_threadLock);
    if (m_thread.Joinable()) m_thread.Join();
}

// Handles a new default playback device: ignores recording devices and a device already in use,
// stops the present run and sets the time for a restart. Another change during the delay moves
// that time on, so a burst of changes leads to one restart after the last of them. The worker
// thread is started on first need and then kept.
void CAudioClient::OnDefaultDeviceChanged(int renderFlow, const std::string& id) {
    if (!renderFlow) return;
    {
        std::lock_guard<std::mutex> g(m_idLock);
        if (iequal_prefix(id, m_szDevID, 260)) return;
        m_szDevID = id.substr(0, 259);
    }
    m_bRunning.store(0);
    std::lock_guard<std::mutex> g(m_restartLock);
    if (m_bRestartExit) return;
    m_nRestartDue = base::NowMs() + AUDIO_RESTART_DELAY_MS;
    if (!m_bRestartStarted) {
        m_bRestartStarted = true;
        m_restart.Start([this] { RestartWorker(); }, "audio restart");
    }
    m_restartCv.notify_all();
}

// Waits for the due time of a restart and starts capture then (unless the exit came first).
void CAudioClient::RestartWorker() {
    std::unique_lock<std::mutex> lk(m_restartLock);
    while (!m_bRestartExit) {
        // A due time of 0 means that no restart is pending, so the worker sleeps until one is set
        // or the exit is asked for.
        if (m_nRestartDue == 0) {
            base::GetClock().WaitFor(m_restartCv, lk, base::INFINITE,
                                     [&] { return m_bRestartExit || m_nRestartDue != 0; });
            continue;
        }
        const int64_t due = m_nRestartDue, now = base::NowMs();
        if (now < due) {
            // The wait also ends when the due time is moved. The loop then starts over and works
            // out the remaining time from the new value.
            base::GetClock().WaitFor(m_restartCv, lk, (DWORD)(due - now),
                                     [&] { return m_bRestartExit || m_nRestartDue != due; });
            continue;
        }
        // Cleared before the lock is released, so a device change that comes in during
        // StartCapture sets a new due time which the next round sees.
        m_nRestartDue = 0;
        // StartCapture may wait for the old run to end. The lock is released for that time so that
        // OnDefaultDeviceChanged and Shutdown can take it.
        lk.unlock();
        pfnLog("Audio device changed, Re StartRec");
        // Music lighting switched off meanwhile: no capture.
        if (!m_pfnMayRestart || m_pfnMayRestart()) StartCapture(this);
        lk.lock();
    }
}

// ---- the capture run ----

int RecordAudioStream(CAudioClient* client) {
    pfnLog("--------RecordAudioStream--------");
    audio::LoopbackService& svc = audio::GetLoopbackService();
    int hr = svc.Connect();
    if (hr) {
        pfnLog("CoCreateInstance Err, hr=%x", hr);
        return 0;
    }
    // Subscribing comes before the question for the default device, so a change between the two
    // calls is still reported. The handler keeps the plain client pointer and is removed again at
    // the end of the run.
    const int token = svc.Subscribe([client](audio::DataFlow flow, const std::string& id) {
        client->OnDefaultDeviceChanged(flow == audio::DataFlow::Render, id);
    });
    std::unique_ptr<audio::LoopbackStream> stream;
    CRingBuffer ring;
    // The loop body runs once; it lets a failing step leave with break and still reach the common
    // clean-up below.
    do {
        audio::PlaybackDevice dev;
        hr = svc.GetDefaultDevice(&dev);
        if (hr) {
            pfnLog("GetDefaultAudioEndpoint Err, hr=%x, pDevice=%x", hr, 0);
            break;
        }
        client->SetDeviceId(dev.name);
        pfnLog("szDevID= %s", dev.name.c_str());

        // The server mixes in float at the device's rate and channels.
        ST_WAVEFORMAT mix;
        mix.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        mix.nChannels = (WORD)dev.channels;
        mix.nSamplesPerSec = dev.rate;
        mix.wBitsPerSample = WAVE_FORMAT_IEEE_FLOAT_BITS;
        // Four bytes per float sample: stereo at 48000 gives 8 bytes a frame and 384000 bytes a
        // second.
        mix.nBlockAlign = (WORD)(dev.channels * 4);
        mix.nAvgBytesPerSec = (DWORD)mix.nBlockAlign * dev.rate;
        log_format("GetMixFormat", mix);
        pfnLog("AD_FLOAT");
        // 1 while the stream delivers float samples, 0 after the fallback to 16-bit ones; it
        // chooses the conversion below.
        int nDataType = 1;
        pfnLog("IsFormatSupported, hr=%x", 0);
        log_format("After modify", mix);

        hr = svc.OpenStream(dev, audio::SampleFormat::Float32, &stream);
        if (hr) {
            pfnLog("Initialize Err, hr=%x", hr);
            // A refused sample format is the one error worth a second try, with 16-bit samples;
            // other errors end the run.
            if (hr == audio::kErrNotSupported) {
                pfnLog("AUDCLNT_E_UNSUPPORTED_FORMAT");
                to_pcm16(mix);
                nDataType = 0;
                hr = svc.OpenStream(dev, audio::SampleFormat::Int16, &stream);
                if (hr) {
                    pfnLog("Initialize 2 Err, hr=%x", hr);
                    if (hr == audio::kErrNotSupported)
                        pfnLog("AUDCLNT_E_UNSUPPORTED_FORMAT 2");
                    else if (hr == audio::kErrInvalid)
                        pfnLog("E_INVALIDARG");
                    break;
                }
            } else {
                if (hr == audio::kErrConnectionRefused) pfnLog("AUDCLNT_E_SERVICE_NOT_RUNNING");
                break;
            }
        }
        // The period counts in units of 100 ns: 100000 is 10 ms, and two periods divided by 10000
        // give a wait of 20 ms.
        int64_t period = 0;
        hr = stream->GetDevicePeriod(&period);
        if (hr) {
            pfnLog("GetDevicePeriod Err, hr=%x", hr);
            break;
        }
        // The stream ends the wait as soon as data came; the time-out only bounds how late a stop
        // is seen while none comes (two device periods), so a wait that would find nothing new is
        // not made.
        const DWORD wakeMs = std::max<DWORD>(1, (DWORD)(period * 2 / 10000));
        hr = stream->Start();
        if (hr) {
            pfnLog("Start Err, hr=%x", hr);
            break;
        }
        const UINT channels = std::max<UINT>(1, mix.nChannels);
        // A block holds blockBytes / (2 * channels) frames, and FFT::Compute drops a block whose
        // frame count is not a power of two. Six channels take 12 bytes a frame and so have a
        // block size of their own.
        const UINT blockBytes = channels == 6 ? AUDIO_BLOCK_BYTES_6CH : AUDIO_BLOCK_BYTES;
        // Room for 0.06 s of sound, but never less than one block. For stereo float at 48000 that
        // is 23040 bytes / 8 = 2880 frames, rounded up to 4096. GetAudioData cuts a block to these
        // sizes, so the buffers must be set before the first one arrives.
        const unsigned fft =
            std::max(next_pow2((unsigned)(0.06 * mix.nAvgBytesPerSec) / std::max<WORD>(1, mix.nBlockAlign)),
                     next_pow2(blockBytes / (2 * channels)));
        for (auto* v : {&client->m_ch0, &client->m_ch1, &client->m_re, &client->m_im, &client->m_power})
            v->assign(fft, 0.0f);
        // Describes the converted samples. Just the channel count, bit width and rate are read
        // from it later; the block size and byte rate still belong to the stream.
        ST_WAVEFORMAT block = mix;
        block.wBitsPerSample = 16;
        std::vector<BYTE> conv(AUDIO_MAX_SAMPLES * 2), blockBuf(blockBytes);
        ring.Create(AUDIO_RING_BYTES);
        pfnLog("Start capture, nDataType=%d, nFFTSize=%d", nDataType, (int)blockBytes);
        stream->WaitForData(wakeMs);

        const UINT sampleBytes = nDataType ? 4 : 2;
        bool failed = false;
        while (client->m_bRunning.load() && !failed) {
            uint32_t frames = 0;
            hr = stream->GetNextPacketSize(&frames);
            if (hr) {
                pfnLog("GetNextPacketSize err, hr=0x%x", hr);
                stream->Stop();
                failed = true;
                break;
            }
            // Takes all waiting packets before the next wait; the packet size is asked for again
            // at the end of each round, and 0 ends the loop.
            while (frames > 0) {
                const BYTE* data = nullptr;
                bool silent = false;
                hr = stream->GetBuffer(&data, &frames, &silent);
                if (hr) {
                    pfnLog("GetBuffer err, hr=0x%x", hr);
                    failed = true;
                    break;
                }
                if (client->m_nLogCount < AUDIO_LOG_LIMIT) {
                    ++client->m_nLogCount;
                    pfnLog("nAudioSize=%d, numFramesAvailable=%d", (int)(mix.nBlockAlign * frames), (int)frames);
                }
                // Whole frames of at most 8192 samples, as 16-bit samples.
                UINT count = std::min<UINT>(frames * channels, AUDIO_MAX_SAMPLES - AUDIO_MAX_SAMPLES % channels);
                UINT length = count * 2;
                // Silence is passed on as zero samples and not skipped, so blocks keep coming and
                // the levels can fall.
                if (silent || stream->Muted() || !data) {
                    std::memset(conv.data(), 0, length);
                } else if (nDataType) {
                    // The gain of the whole packet, applied while converting: nothing is copied.
                    const float* f = reinterpret_cast<const float*>(data);
                    float factor = 1.0f;
                    const bool gain =
                        client->m_bAutoGain.load() && auto_gain_factor(f, (size_t)frames * channels, &factor);
                    for (UINT i = 0; i < count; ++i) {
                        int16_t s = float_to_pcm16(gain ? gained_sample(f[i], factor) : f[i]);
                        std::memcpy(conv.data() + i * 2, &s, 2);
                    }
                } else {
                    std::memcpy(conv.data(), data, (size_t)count * sampleBytes);
                }
                ring.Write(conv.data(), (int32_t)length);
                // Packets and blocks differ in size, so the ring collects until a block is full.
                // With 4096-byte blocks and packets of 480 stereo frames (1920 bytes), the third
                // packet brings 5760 bytes: one block is computed and 1664 bytes wait for the
                // next.
                while (ring.Held() >= (int32_t)blockBytes) {
                    if (ring.Read(blockBuf.data(), (int32_t)blockBytes, 1) != (int32_t)blockBytes) break;
                    FFT::Compute(blockBytes, blockBuf.data(), client, block);
                }
                hr = stream->ReleaseBuffer(frames);
                if (hr) {
                    pfnLog("ReleaseBuffer err, hr=0x%x", hr);
                    failed = true;
                    break;
                }
                hr = stream->GetNextPacketSize(&frames);
                if (hr) {
                    pfnLog("GetNextPacketSize err, hr=0x%x", hr);
                    failed = true;
                    break;
                }
            }
            if (failed) break;
            stream->WaitForData(wakeMs);
        }
        if (!failed) stream->Stop();
    } while (false);
    stream.reset();
    svc.Unsubscribe(token);
    // No more blocks come from this run: the levels fall to silence, so the frames go dark and the
    // silence time-out can run.
    if (client->m_pfnCallback) client->m_pfnCallback(nullptr, 0, client->m_pUser);
    pfnLog("RecordAudioStream exit");
    ring.Destroy();
    return hr;
}

int16_t float_to_pcm16(float sample) {
    // NaN has no integer value and its conversion would be undefined, so it counts as silence.
    if (std::isnan(sample)) return 0;
    const double p = (double)sample * 32767.0;
    int64_t t;
    // The limits are tested in double before the cast, which is undefined for a value outside the
    // target type. An ordinary sample is cut toward zero: 0.5 gives 16383.5 and so 16383.
    if (p >= 2147483647.0)
        t = INT32_MAX;
    else if (p <= -2147483648.0)
        t = INT32_MIN;
    else
        t = (int64_t)p;  // toward zero
    return (int16_t)(uint16_t)((uint32_t)(int32_t)t & 0xFFFFu);
}

// Finds the one factor that brings the root mean square of all samples, over all channels, to
// AUDIO_GAIN_TARGET. Samples 0.5 and -0.5 have a root mean square of 0.5, so the factor is the
// target / 0.5. On false, *factor is left as it was.
bool auto_gain_factor(const float* samples, size_t count, float* factor) {
    if (!samples || count == 0) return false;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += (double)samples[i] * samples[i];
    const double rms = std::sqrt(sum / (double)count);
    // Quiet sound is not raised. Written as a negated comparison, the test also turns away a NaN
    // that came in with the samples.
    if (!(rms > AUDIO_GAIN_THRESHOLD)) return false;
    *factor = (float)(AUDIO_GAIN_TARGET / rms);
    return true;
}

// The same gain in place; samples at or below the threshold stay unchanged.
void apply_auto_gain(float* samples, size_t count) {
    float factor = 1.0f;
    if (!auto_gain_factor(samples, count, &factor)) return;
    for (size_t i = 0; i < count; ++i) samples[i] = gained_sample(samples[i], factor);
}

// Splits interleaved 16-bit samples into m_ch0 and m_ch1 and sets m_nNumSamples to the frames
// taken. Channels after the second are passed over, and a mono sample goes to both. Values keep
// their 16-bit range and are not brought to -1 to 1, which AUDIO_LEVEL_REFERENCE has to match. A
// stereo block of 4096 bytes gives 1024 frames.
bool GetAudioData(CAudioClient* client, const BYTE* data, UINT length, const ST_WAVEFORMAT& format) {
    const UINT ch = format.nChannels;
    UINT n = 0;
    if (format.wBitsPerSample == 16 && ch > 0 && data) {
        n = length / (2 * ch);
        n = std::min<UINT>(n, (UINT)client->m_ch0.size());
        n = std::min<UINT>(n, (UINT)client->m_ch1.size());
        for (UINT i = 0; i < n; ++i) {
            int16_t a, b;
            // Copied bytewise, since a byte buffer does not promise the alignment of a 16-bit
            // value.
            std::memcpy(&a, data + (size_t)i * 2 * ch, 2);
            if (ch == 1)
                b = a;
            else
                std::memcpy(&b, data + (size_t)i * 2 * ch + 2, 2);
            client->m_ch0[i] = a;
            client->m_ch1[i] = b;
        }
    }
    client->m_nNumSamples = n;
    if (n == 0) {
        if (client->m_nLogCount < AUDIO_LOG_LIMIT)
            pfnLog("GetAudioData err, m_nNumSamples=%d, nChannels=%d, wBitsPerSample=%d", (int)n, (int)ch,
                   (int)format.wBitsPerSample);
        return false;
    }
    return true;
}

namespace FFT {

void Compute(UINT length, const BYTE* data, CAudioClient* client, const ST_WAVEFORMAT& format) {
    if (!GetAudioData(client, data, length, format)) return;
    const unsigned n = client->m_nNumSamples;
    // Transform throws for such a count, and this runs on the capture thread, so the block is
    // dropped here instead.
    if (n == 0 || (n & (n - 1)) != 0) {
        if (client->m_nLogCount < AUDIO_LOG_LIMIT) pfnLog("m_nNumSamples=%d is not 2^n", (int)n);
        client->m_nNumSamples = 0;
        return;
    }
    if (client->m_nLogCount < AUDIO_LOG_LIMIT) pfnLog("FFT::Compute");
    Transform(n, client->m_ch0.data(), client->m_re.data(), client->m_im.data());
    PowerSpectrum(client->m_re.data(), client->m_im.data(), n, client->m_power.data());
    int32_t levels[AUDIO_BANDS];
    BandLevels(client->m_power.data(), n, format.nSamplesPerSec, levels);
    if (client->m_levels.size() < AUDIO_BANDS) client->m_levels.resize(AUDIO_BANDS);
    std::copy(levels, levels + AUDIO_BANDS, client->m_levels.begin());
    // The callback runs on the capture thread between two packets, so a slow one holds up the
    // reading. It gets a pointer into m_levels, which the next block overwrites.
    if (client->m_pfnCallback) client->m_pfnCallback(client->m_levels.data(), AUDIO_BANDS, client->m_pUser);
    client->m_nNumSamples = 0;
}

// Reads for each band the one bin its frequency falls into and turns its power into a level. With
// n = 1024 and a rate of 48000, 1000 Hz falls into bin 1000 * 1024 / 48000 = 21. At a rate of
// 8000, the bands from 4000 Hz up get 0.
void BandLevels(const float* power, unsigned n, DWORD rate, int32_t out[AUDIO_BANDS]) {
    for (int i = 0; i < AUDIO_BANDS; ++i) {
        const uint64_t f = (uint64_t)g_audioBands[i];
        // At or above half the rate there is no bin below n / 2 for it.
        if (rate == 0 || f * 2 >= rate) {
            out[i] = 0;
            continue;
        }
        const unsigned k = (unsigned)(f * n / rate);
        const double p = power[k];
        // No power has no logarithm, so the band gets INT_MIN as the lowest possible level; NaN
        // ends here too.
        if (!(p > 0)) {
            out[i] = INT_MIN;
            continue;
        }
        // A power equal to the reference gives 0, ten times as much gives 20, and less gives a
        // negative level. The fraction is cut toward zero, so -3.7 becomes -3.
        const double db = 20.0 * std::log10(p / AUDIO_LEVEL_REFERENCE);
        out[i] = (int32_t)std::trunc(db);
    }
}

// An iterative radix-2 transform: the input is placed in bit-reversed order, then spans of 2, 4, 8
// up to n are combined in place. n must be a power of two, the outputs need room for n values, and
// for n = 1 the input is simply copied.
void Transform(unsigned n, const float* input, float* realOut, float* imagOut) {
    if (!input || !realOut || !imagOut) throw std::invalid_argument("Invalid argument");
    if (n == 0 || (n & (n - 1)) != 0) throw std::invalid_argument("Number of samples must be power of 2");
    unsigned bits = 0;
    while ((1u << bits) < n) ++bits;
    for (unsigned i = 0; i < n; ++i) {
        unsigned r = 0;
        // Reverses the lowest bits of i: for n = 8, index 3 (011) goes to place 6 (110).
        for (unsigned b = 0, v = i; b < bits; ++b, v >>= 1) r = (r << 1) | (v & 1);
        realOut[r] = input[i];
        imagOut[r] = 0.0f;
    }
    const double pi2 = 2.0 * 3.14159265358979323846;
    for (unsigned m = 2; m <= n; m <<= 1) {
        const double delta = -pi2 / m;  // forward: e^(-2 pi i k / m)
        const double sm2 = std::sin(-2 * delta), sm1 = std::sin(-delta);
        const double cm2 = std::cos(-2 * delta), cm1 = std::cos(-delta);
        // The factors come from the recurrence cos(a + d) = 2 cos(d) cos(a) - cos(a - d), and
        // likewise for the sine, so each span needs just four calls of sin and cos. The start
        // values lie one and two steps before angle 0; the first pass therefore yields 1 and 0.
        const double w = 2 * cm1;
        const unsigned half = m / 2;
        for (unsigned i = 0; i < n; i += m) {
            double ar2 = cm2, ar1 = cm1, ai2 = sm2, ai1 = sm1;
            for (unsigned j = i, k2 = 0; k2 < half; ++j, ++k2) {
                const double ar0 = w * ar1 - ar2;
                ar2 = ar1;
                ar1 = ar0;
                const double ai0 = w * ai1 - ai2;
                ai2 = ai1;
                ai1 = ai0;
                const float tr0 = (float)ar0, ti0 = (float)ai0;
                const unsigned k = j + half;
                const float tr = tr0 * realOut[k] - ti0 * imagOut[k];
                const float ti = tr0 * imagOut[k] + ti0 * realOut[k];
                // The lower half must be written first, as it needs realOut[j] and imagOut[j]
                // before the sums change them.
                realOut[k] = realOut[j] - tr;
                imagOut[k] = imagOut[j] - ti;
                realOut[j] += tr;
                imagOut[j] += ti;
            }
        }
    }
}

// Fills count / 2 entries: for real input the upper half of the spectrum mirrors the lower one,
// and BandLevels stays below that bound.
void PowerSpectrum(const float* re, const float* im, unsigned count, float* out) {
    for (unsigned k = 0; k < count / 2; ++k) out[k] = re[k] * re[k] + im[k] * im[k];
}

}  // namespace FFT

// ---- the shell's view ----

CMusicCapture::CMusicCapture(MusicLevelCallback fn, void* user) {
    // fn is called on the capture thread, and with a null pointer and a count of 0 when a run
    // ends, so it must accept both. user has to stay valid until m_client is gone, whose
    // destructor waits for the threads.
    m_client.m_pfnCallback = fn;
    m_client.m_pUser = user;
    m_client.m_levels.assign(AUDIO_BANDS, 0);
    // A restart after a device change only while music lighting is on.
    m_client.m_pfnMayRestart = [] { return std::atomic_ref<int32_t>(gSetting.bMusicOff).load() == 0; };
}

std::unique_ptr<IMusicCapture> make_music_capture(MusicLevelCallback fn, void* user) {
    return std::make_unique<CMusicCapture>(fn, user);
}
