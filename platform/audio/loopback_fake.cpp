/*
 * Plays a scripted capture service from memory. OpenStream checks the script and makes a stream
 * that points back to its owner, and the stream pulls packets through TakePacket, queued ones
 * before generated ones. A reader polls GetNextPacketSize, reads with GetBuffer, moves on with
 * ReleaseBuffer, and sleeps in WaitForData to earn the next generated packet. mu_ guards the
 * device, generator and queue, and noticeMu_ the subscribers.
 */
#include "platform/audio/loopback_fake.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/base/clock.h"

namespace audio {

class FakeStream final : public LoopbackStream {
public:
    FakeStream(FakeLoopback* owner, SampleFormat f, uint32_t rate, uint32_t channels)
        : owner_(owner), format_(f), rate_(rate), channels_(channels) {}
    // The owner must outlive its streams, since the count of open streams lives there.
    ~FakeStream() override { owner_->open_.fetch_sub(1); }

    SampleFormat Format() const override { return format_; }
    uint32_t Rate() const override { return rate_; }
    uint32_t Channels() const override { return channels_; }
    int GetDevicePeriod(int64_t* period) override {
        *period = owner_->period.load();
        return 0;
    }
    int Start() override {
        started_ = true;
        return 0;
    }
    int Stop() override {
        started_ = false;
        return 0;
    }
    int GetNextPacketSize(uint32_t* frames) override {
        *frames = 0;
        if (!started_) return 0;
        if (!have_) {
            // A queued packet comes without a wake, a generated one needs it. Either way this
            // attempt spends the wake, so the next generated packet has to wait for WaitForData.
            have_ = owner_->TakePacket(&cur_, wake_, channels_, &frameNo_);
            wake_ = false;
            offset_ = 0;
        }
        // A packet above the limit is handed out in pieces, with offset_ marking how far
        // ReleaseBuffer has got. OpenStream refuses 0 channels, so the division holds.
        if (have_) *frames = std::min(cur_.frames - offset_, kMaxPacketSamples / channels_);
        return 0;
    }
    int GetBuffer(const BYTE** data, uint32_t* frames, bool* silent) override {
        uint32_t n = 0;
        GetNextPacketSize(&n);
        if (n == 0) return kErrBadState;
        const int failAt = owner_->getBufferErrorAfter.load();
        // Counted per stream, and not at all while the script holds a negative value: with 2, two
        // buffers succeed and the third call fails.
        if (failAt >= 0 && buffers_++ >= failAt) return kErrConnectionTerminated;
        *frames = n;
        *silent = cur_.samples.empty();
        if (*silent) {
            *data = nullptr;
            return 0;
        }
        const float* src = cur_.samples.data() + (size_t)offset_ * channels_;
        const size_t count = (size_t)n * channels_;
        if (format_ == SampleFormat::Float32) {
            bytes_.resize(count * 4);
            std::memcpy(bytes_.data(), src, count * 4);
        } else {
            bytes_.resize(count * 2);
            for (size_t i = 0; i < count; ++i) {
                // Scaling by 32767 keeps both ends within int16_t. The cast below drops the
                // fraction, so 0.5 gives 16383 and -1.0 gives -32767.
                float v = std::clamp(src[i], -1.0f, 1.0f) * 32767.0f;
                int16_t s = (int16_t)v;
                std::memcpy(bytes_.data() + i * 2, &s, 2);
            }
        }
        *data = bytes_.data();
        return 0;
    }
    int ReleaseBuffer(uint32_t frames) override {
        if (!have_) return kErrBadState;
        offset_ += frames;
        if (offset_ >= cur_.frames) have_ = false;
        return 0;
    }
    void WaitForData(DWORD timeoutMs) override {
        base::SleepMs(timeoutMs);
        wake_ = true;
    }
    bool Muted() override {
        std::lock_guard<std::mutex> g(owner_->mu_);
        return owner_->device_.muted;
    }

private:
    FakeLoopback* owner_;
    SampleFormat format_;
    uint32_t rate_, channels_;
    bool started_ = false;
    bool wake_ = true;
    bool have_ = false;
    FakeLoopback::Packet cur_;
    uint32_t offset_ = 0;
    uint64_t frameNo_ = 0;
    int buffers_ = 0;
    std::vector<BYTE> bytes_;
};

void FakeLoopback::SetDevice(const PlaybackDevice& d) {
    std::lock_guard<std::mutex> g(mu_);
    device_ = d;
}

PlaybackDevice FakeLoopback::Device() {
    std::lock_guard<std::mutex> g(mu_);
    return device_;
}

void FakeLoopback::SetMuted(bool muted) {
    std::lock_guard<std::mutex> g(mu_);
    device_.muted = muted;
}

void FakeLoopback::SetGenerator(Generator gen, uint32_t framesPerWake) {
    std::lock_guard<std::mutex> g(mu_);
    gen_ = std::move(gen);
    // At least one frame, since a generated packet of 0 frames would stay current in the stream
    // while GetBuffer refuses it.
    framesPerWake_ = std::max(1u, framesPerWake);
}

void FakeLoopback::QueuePacket(std::vector<float> samples) {
    std::lock_guard<std::mutex> g(mu_);
    Packet p;
    const uint32_t ch = std::max(1u, device_.channels);
    // The division drops an incomplete last frame: 7 samples on 2 channels make 3 frames, and the
    // resize below cuts the list to 6.
    p.frames = (uint32_t)(samples.size() / ch);
    p.samples = std::move(samples);
    p.samples.resize((size_t)p.frames * ch);
    if (p.frames) queue_.push_back(std::move(p));
}

void FakeLoopback::QueueHole(uint32_t frames) {
    std::lock_guard<std::mutex> g(mu_);
    if (frames) queue_.push_back(Packet{{}, frames});
}

// frameNo is the calling stream's own and advances over queued packets too: after a hole of 480
// frames, a new stream's generator starts at frame 480. The generator runs with mu_ held, so it
// must not call methods that lock it.
bool FakeLoopback::TakePacket(Packet* p, bool wake, uint32_t channels, uint64_t* frameNo) {
    std::lock_guard<std::mutex> g(mu_);
    if (!queue_.empty()) {
        *p = std::move(queue_.front());
        queue_.erase(queue_.begin());
        // A queued packet made for another channel count is cut to this stream's frames.
        p->frames = p->samples.empty() ? p->frames : (uint32_t)(p->samples.size() / channels);
        *frameNo += p->frames;
        return p->frames > 0;
    }
    if (!wake || !gen_) return false;
    p->frames = framesPerWake_;
    p->samples.resize((size_t)framesPerWake_ * channels);
    for (uint32_t f = 0; f < framesPerWake_; ++f)
        for (uint32_t c = 0; c < channels; ++c) p->samples[(size_t)f * channels + c] = gen_(*frameNo + f, c);
    *frameNo += framesPerWake_;
    return true;
}

void FakeLoopback::Notify(DataFlow flow, const std::string& id) {
    if (flow == DataFlow::Render) {
        // This lock ends before the callbacks run, so a callback may call GetDefaultDevice and
        // finds the new name.
        std::lock_guard<std::mutex> g(mu_);
        device_.name = id;
        device_.monitor = id + ".monitor";
    }
    std::lock_guard<std::mutex> g(noticeMu_);
    // noticeMu_ is held during the calls: a callback must not call Subscribe, Unsubscribe or
    // Subscribers on this object.
    for (auto& [token, fn] : notices_) fn(flow, id);
}

int FakeLoopback::Subscribers() {
    std::lock_guard<std::mutex> g(noticeMu_);
    return (int)notices_.size();
}

int FakeLoopback::GetDefaultDevice(PlaybackDevice* out) {
    if (int e = deviceError.load()) return e;
    std::lock_guard<std::mutex> g(mu_);
    *out = device_;
    return 0;
}

int FakeLoopback::OpenStream(const PlaybackDevice& device, SampleFormat format, std::unique_ptr<LoopbackStream>* out) {
    if (int e = openError.load()) return e;
    if (format == SampleFormat::Float32 && refuseFloat.load()) return kErrNotSupported;
    if (device.channels == 0) return kErrInvalid;
    lastFormat_.store(format);
    opened_.fetch_add(1);
    const int now = open_.fetch_add(1) + 1;
    int most = mostOpen_.load();
    // Raises the peak without a lock: a failed exchange reloads most, and the loop ends once the
    // stored peak is at least now.
    while (now > most && !mostOpen_.compare_exchange_weak(most, now)) {
    }
    *out = std::make_unique<FakeStream>(this, format, device.rate, device.channels);
    return 0;
}

int FakeLoopback::Subscribe(Notice fn) {
    std::lock_guard<std::mutex> g(noticeMu_);
    int token = ++lastToken_;
    notices_[token] = std::move(fn);
    return token;
}

void FakeLoopback::Unsubscribe(int token) {
    // Notify holds the same lock while it calls, so once this returns the callback is not running
    // and gets no further notice.
    std::lock_guard<std::mutex> g(noticeMu_);
    notices_.erase(token);
}

}  // namespace audio
