// Loopback capture of what the desktop plays: the default playback device (a PulseAudio sink),
// its monitor source and a record stream on it, and a notice when the default device changes.
// The real service is the sound server client of endpoint_volume.cpp (one context for the
// program's life); FakeLoopback (loopback_fake.h) scripts the same steps for tests.
//
// Results are the library's error codes: 0 is success, the kErr... values are PulseAudio's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/types.h"

namespace audio {

// The sound server's error numbers the capture tells apart (the same numbers as PulseAudio's).
constexpr int kErrInvalid = 3;
constexpr int kErrNoEntity = 5;           // no such device (no default sink)
constexpr int kErrConnectionRefused = 6;  // no sound server
constexpr int kErrConnectionTerminated = 11;
constexpr int kErrBadState = 15;
constexpr int kErrNotSupported = 19;  // the sample format was refused

// The sample format of a record stream.
enum class SampleFormat { Float32, Int16 };

// Bytes of one sample.
inline uint32_t SampleBytes(SampleFormat f) { return f == SampleFormat::Float32 ? 4u : 2u; }

// The default playback device: its name is its id; the monitor source records what it plays, at
// its rate and channels.
struct PlaybackDevice {
    std::string name;
    std::string monitor;
    uint32_t rate = 0;
    uint32_t channels = 0;
    bool muted = false;
};

// A packet hands over at most this many samples (whole frames always).
constexpr uint32_t kMaxPacketSamples = 8192;

// One record stream. The calls come from one capture thread.
class LoopbackStream {
public:
    virtual ~LoopbackStream() = default;
    virtual SampleFormat Format() const = 0;
    virtual uint32_t Rate() const = 0;
    virtual uint32_t Channels() const = 0;
    // The stream's fragment in 100-ns units (the period between two deliveries of the server).
    virtual int GetDevicePeriod(int64_t* period) = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    // Frames of the next packet waiting, 0 when none.
    virtual int GetNextPacketSize(uint32_t* frames) = 0;
    // The waiting packet: its bytes (frames x channels x sample size, valid until ReleaseBuffer),
    // its frames and whether it is a hole to be taken as silence (data then null).
    virtual int GetBuffer(const BYTE** data, uint32_t* frames, bool* silent) = 0;
    virtual int ReleaseBuffer(uint32_t frames) = 0;
    // Blocks until new data came (about a device period of it: less may be waiting when the wait
    // ends) or timeoutMs passed (on the process clock).
    virtual void WaitForData(DWORD timeoutMs) = 0;
    // The device's mute flag as the server last told it.
    virtual bool Muted() = 0;
};

// Which data flow a default-device notice is about.
enum class DataFlow { Render, Capture };

class LoopbackService {
public:
    virtual ~LoopbackService() = default;
    // The server is reachable (0), else its error (kErrConnectionRefused without a server).
    virtual int Connect() = 0;
    // The default playback device, kErrNoEntity without one.
    virtual int GetDefaultDevice(PlaybackDevice* out) = 0;
    // A record stream on the device's monitor at its rate and channels, in the format asked;
    // kErrNotSupported when the format is refused.
    virtual int OpenStream(const PlaybackDevice& device, SampleFormat format, std::unique_ptr<LoopbackStream>* out) = 0;
    // Default-device notices: fn(flow, new device id) on the service's own thread. Returns a
    // token for Unsubscribe (0 when nothing was registered).
    using Notice = std::function<void(DataFlow flow, const std::string& id)>;
    virtual int Subscribe(Notice fn) = 0;
    // After it returns, the notice is no longer running and never runs again.
    virtual void Unsubscribe(int token) = 0;
};

// A client of its own of the sound server the environment names (tests of the real server).
std::unique_ptr<LoopbackService> MakePulseLoopback();

// The service in use: the installed one, else the sound server client.
LoopbackService& GetLoopbackService();
// Installs a service for the whole process (tests); nullptr restores the sound server client.
void SetLoopbackService(LoopbackService* service);

}  // namespace audio
