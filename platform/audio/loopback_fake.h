// A scripted loopback service for tests: the server's answers (errors at each step, the default
// device, a refused float format), the packets the stream hands out (sound made by a generator,
// holes, or queued packets) and default-device notices sent when the test asks. It counts the
// streams open at once, so a test sees how many capture runs there are.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/audio/loopback.h"

namespace audio {

class FakeLoopback final : public LoopbackService {
public:
    // Float samples of a frame's channel: (frame number since the stream opened, channel).
    using Generator = std::function<float(uint64_t frame, uint32_t channel)>;

    // ---- the script (set before the capture asks, or between runs) ----
    std::atomic<int> connectError{0};
    std::atomic<int> deviceError{0};
    std::atomic<int> openError{0};             // any format
    std::atomic<bool> refuseFloat{false};      // kErrNotSupported for float32
    std::atomic<int> getBufferErrorAfter{-1};  // the n-th GetBuffer of a stream fails (-1 never)
    std::atomic<int64_t> period{100000};       // 10 ms in 100-ns units
    void SetDevice(const PlaybackDevice& d);
    PlaybackDevice Device();
    void SetMuted(bool muted);
    // Every wake of a stream hands out one packet of framesPerWake frames from the generator
    // (none: no sound comes at all).
    void SetGenerator(Generator g, uint32_t framesPerWake = 480);
    // Packets taken before the generator's, in order: interleaved float samples or a hole.
    void QueuePacket(std::vector<float> samples);
    void QueueHole(uint32_t frames);

    // Sends a default-device notice to every subscriber on the caller's thread; with Render the
    // device's name becomes id first (a real change of device).
    void Notify(DataFlow flow, const std::string& id);

    // ---- what happened ----
    int OpenStreams() const { return open_.load(); }
    int MostOpenStreams() const { return mostOpen_.load(); }
    int StreamsOpened() const { return opened_.load(); }
    int Subscribers();
    // The format of the last stream opened.
    SampleFormat LastFormat() const { return lastFormat_.load(); }

    // ---- LoopbackService ----
    int Connect() override { return connectError.load(); }
    int GetDefaultDevice(PlaybackDevice* out) override;
    int OpenStream(const PlaybackDevice& device, SampleFormat format, std::unique_ptr<LoopbackStream>* out) override;
    int Subscribe(Notice fn) override;
    void Unsubscribe(int token) override;

private:
    friend class FakeStream;
    struct Packet {
        std::vector<float> samples;  // empty with a hole
        uint32_t frames = 0;
    };
    // The next packet for a stream (the queue first, then the generator on a wake); false when none.
    bool TakePacket(Packet* p, bool wake, uint32_t channels, uint64_t* frameNo);

    std::mutex mu_;
    PlaybackDevice device_{"quill_fake", "quill_fake.monitor", 48000, 2, false};
    Generator gen_;
    uint32_t framesPerWake_ = 480;
    std::vector<Packet> queue_;
    std::mutex noticeMu_;
    std::map<int, Notice> notices_;
    int lastToken_ = 0;
    std::atomic<int> open_{0}, mostOpen_{0}, opened_{0};
    std::atomic<SampleFormat> lastFormat_{SampleFormat::Float32};
};

}  // namespace audio
