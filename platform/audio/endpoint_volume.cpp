#include "platform/audio/endpoint_volume.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/loopback.h"
#include "platform/base/clock.h"

namespace audio {

int VolumePercent(uint32_t volume) {
    double pct = std::floor((double)volume / (double)PA_VOLUME_NORM * 100.0 + 0.5);
    if (pct > 100.0) return 100;
    if (pct < 0.0) return 0;
    return (int)pct;
}

namespace {

// How long a reading waits for the first answer of a new connection, and the pause before a lost
// server is tried again: the first pause, doubled after each attempt that failed, up to the
// longest (a program on a desktop without a sound server tries about once a minute).
constexpr auto kFirstAnswerWait = std::chrono::milliseconds(1000);
constexpr auto kFirstReconnectPause = std::chrono::milliseconds(2000);
constexpr auto kLongestReconnectPause = std::chrono::milliseconds(60000);

class PulseClient;

// A record stream on a monitor source. Its packets are the server's fragments as pa_stream_peek
// hands them out, cut to whole frames of at most kMaxPacketSamples samples.
//
// The sound client's thread takes each fragment out of the stream as it comes (copied, and dropped
// at once) and queues it for the capture thread, which never takes the client's lock while the
// stream runs: when it did, every packet woke it while the client still held that lock, so each
// packet cost both threads a second switch, and the release of the server's memory block was
// posted to the client's loop from outside, waking it once more.
class PulseStream final : public LoopbackStream {
public:
    PulseStream(pa_threaded_mainloop* loop, pa_stream* s, SampleFormat f, uint32_t rate, uint32_t channels,
                PulseClient* owner, std::string device)
        : loop_(loop), s_(s), format_(f), rate_(rate), channels_(channels), owner_(owner), device_(std::move(device)) {
        pa_threaded_mainloop_lock(loop_);
        pa_stream_set_read_callback(s_, &PulseStream::OnRead, this);
        pa_stream_set_state_callback(s_, &PulseStream::OnState, this);
        OnState(s_, this);
        if (const pa_buffer_attr* a = pa_stream_get_buffer_attr(s_)) wakeBytes_ = a->fragsize;
        wakeBytes_ = std::max(FrameBytes(), wakeBytes_ - wakeBytes_ % FrameBytes());
        pa_threaded_mainloop_unlock(loop_);
    }
    ~PulseStream() override {
        pa_threaded_mainloop_lock(loop_);
        pa_stream_set_read_callback(s_, nullptr, nullptr);
        pa_stream_set_state_callback(s_, nullptr, nullptr);
        pa_stream_disconnect(s_);
        pa_stream_unref(s_);
        pa_threaded_mainloop_unlock(loop_);
    }

    SampleFormat Format() const override { return format_; }
    uint32_t Rate() const override { return rate_; }
    uint32_t Channels() const override { return channels_; }

    int GetDevicePeriod(int64_t* period) override {
        pa_threaded_mainloop_lock(loop_);
        const pa_buffer_attr* a = pa_stream_get_buffer_attr(s_);
        const pa_sample_spec* spec = pa_stream_get_sample_spec(s_);
        int rc = 0;
        if (!a || !spec)
            rc = kErrBadState;
        else
            *period = (int64_t)pa_bytes_to_usec(a->fragsize, spec) * 10;
        pa_threaded_mainloop_unlock(loop_);
        return rc;
    }
    int Start() override { return Cork(0); }
    int Stop() override { return Cork(1); }

    // What the client's thread took out so far; a stream that failed tells its error once
    // everything it delivered before was handed out.
    int GetNextPacketSize(uint32_t* frames) override {
        *frames = 0;
        std::lock_guard<std::mutex> g(waitMu_);
        if (packets_.empty()) return error_;
        *frames = FramesLocked();
        return 0;
    }

    int GetBuffer(const BYTE** data, uint32_t* frames, bool* silent) override {
        std::lock_guard<std::mutex> g(waitMu_);
        if (packets_.empty()) return error_ ? error_ : kErrBadState;
        const Packet& p = packets_.front();
        *frames = FramesLocked();
        *silent = p.hole;
        *data = p.hole ? nullptr : p.bytes.data() + offset_;
        out_ = true;
        return 0;
    }

    int ReleaseBuffer(uint32_t frames) override {
        std::lock_guard<std::mutex> g(waitMu_);
        if (packets_.empty()) return kErrBadState;
        out_ = false;
        const size_t frameBytes = FrameBytes();
        offset_ += (size_t)frames * frameBytes;
        if (offset_ + frameBytes > packets_.front().size) {
            held_ -= packets_.front().size;
            spare_ = std::move(packets_.front().bytes);
            packets_.pop_front();
            offset_ = 0;
        }
        return 0;
    }

    // A plain condition variable on the server's own time: the sound server's packets come in
    // real time whatever clock the program runs on. (The clock's kind of condition variable wakes
    // its waiter while still holding a lock of its own, which costs the capture two wake-ups and
    // the sound client a pre-emption for every packet.)
    void WaitForData(DWORD timeoutMs) override {
        std::unique_lock<std::mutex> lk(waitMu_);
        if (timeoutMs == base::INFINITE)
            waitCv_.wait(lk, [&] { return pending_; });
        else
            waitCv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return pending_; });
        pending_ = false;
    }

    bool Muted() override;

private:
    // One fragment as the server sent it, cut to whole frames; a hole has no bytes.
    struct Packet {
        std::vector<BYTE> bytes;
        size_t size = 0;
        bool hole = false;
    };

    size_t FrameBytes() const { return (size_t)SampleBytes(format_) * channels_; }
    uint32_t FramesLocked() const {
        const size_t whole = (packets_.front().size - offset_) / FrameBytes();
        return (uint32_t)std::min<size_t>(whole, kMaxPacketSamples / channels_);
    }

    int Cork(int b) {
        pa_threaded_mainloop_lock(loop_);
        pa_operation* op = pa_stream_cork(s_, b, nullptr, nullptr);
        int rc = op ? 0 : StreamErrLocked();
        if (op) pa_operation_unref(op);
        pa_threaded_mainloop_unlock(loop_);
        return rc;
    }
    int StreamErrLocked() {
        int e = pa_context_errno(pa_stream_get_context(s_));
        return e ? e : kErrBadState;
    }

    // The client's thread: a stream that is no longer ready fails the capture's next look.
    static void OnState(pa_stream* s, void* self) {
        auto* me = static_cast<PulseStream*>(self);
        if (pa_stream_get_state(s) == PA_STREAM_READY) return;
        const int e = me->StreamErrLocked();
        {
            std::lock_guard<std::mutex> g(me->waitMu_);
            if (!me->error_) me->error_ = e;
            me->pending_ = true;
        }
        me->waitCv_.notify_all();
    }

    // The client's thread: every fragment waiting is copied out and dropped. A capture that does
    // not keep up loses the oldest beyond kMaxHeldSeconds, as the server would drop them. The
    // server sends what its device renders, often a fragment in two or three pieces: the capture
    // is woken once a whole fragment waits (its analysis needs about that much), the rest it
    // takes at its next look or when its wait ends.
    static void OnRead(pa_stream* s, size_t, void* self) {
        auto* me = static_cast<PulseStream*>(self);
        const size_t frameBytes = me->FrameBytes();
        const size_t limit = (size_t)me->rate_ * frameBytes * kMaxHeldSeconds;
        std::unique_lock<std::mutex> g(me->waitMu_);
        for (;;) {
            const void* d = nullptr;
            size_t n = 0;
            if (pa_stream_peek(s, &d, &n) < 0) {
                if (!me->error_) me->error_ = me->StreamErrLocked();
                break;
            }
            if (n == 0) break;  // nothing (more) waiting
            // A piece of a frame (never sent by the server) is left out.
            const size_t whole = n - n % frameBytes;
            if (whole > 0) {
                Packet p;
                p.size = whole;
                p.hole = d == nullptr;
                if (!p.hole) {
                    p.bytes = std::move(me->spare_);
                    p.bytes.assign(static_cast<const BYTE*>(d), static_cast<const BYTE*>(d) + whole);
                }
                me->packets_.push_back(std::move(p));
                me->held_ += whole;
            }
            pa_stream_drop(s);
        }
        while (me->held_ > limit && me->packets_.size() > 1) {
            // The packet handed out stays (its bytes keep their place when the queue moves it).
            const auto old = me->out_ ? me->packets_.begin() + 1 : me->packets_.begin();
            me->held_ -= old->size;
            me->packets_.erase(old);
            if (!me->out_) me->offset_ = 0;
        }
        if (me->held_ < me->wakeBytes_ && !me->error_) return;
        me->pending_ = true;
        g.unlock();  // the capture wakes to a free lock
        me->waitCv_.notify_all();
    }

    static constexpr size_t kMaxHeldSeconds = 2;

    pa_threaded_mainloop* loop_;
    pa_stream* s_;
    SampleFormat format_;
    uint32_t rate_, channels_;
    PulseClient* owner_;
    std::string device_;
    // All below under waitMu_.
    std::mutex waitMu_;
    std::condition_variable waitCv_;
    bool pending_ = false;
    std::deque<Packet> packets_;
    size_t offset_ = 0;        // into the front packet
    size_t held_ = 0;          // bytes queued
    bool out_ = false;         // the front packet's bytes are handed out (GetBuffer to ReleaseBuffer)
    int error_ = 0;            // the stream failed
    std::vector<BYTE> spare_;  // the last packet's storage, reused for the next
    size_t wakeBytes_ = 0;     // a fragment: what wakes the capture
};

// The program's one client of the sound server: the default sink's volume for the system values,
// and the loopback capture's devices, streams and default-device notices.
class PulseClient final : public EndpointVolume, public LoopbackService {
public:
    PulseClient() {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return;
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
            return;
        }
        pa_threaded_mainloop_lock(loop_);
        ConnectLocked();
        pa_threaded_mainloop_unlock(loop_);
    }

    ~PulseClient() override {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        DropContextLocked();
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    VolumeStatus GetMasterVolume(int* percent) override {
        if (!WaitKnown()) return VolumeStatus::NoServer;
        std::unique_lock<std::mutex> lk(mu_);
        if (!haveSink_) return VolumeStatus::NoDevice;
        if (percent) *percent = percent_;
        return VolumeStatus::Ok;
    }

    // ---- loopback ----
    int Connect() override {
        if (!loop_) return kErrConnectionRefused;
        if (WaitKnown()) return 0;
        std::lock_guard<std::mutex> g(mu_);
        return lastErr_ ? lastErr_ : kErrConnectionRefused;
    }

    int GetDefaultDevice(PlaybackDevice* out) override {
        if (!WaitKnown()) return kErrConnectionRefused;
        std::lock_guard<std::mutex> g(mu_);
        if (!haveSink_) return kErrNoEntity;
        *out = sink_;
        return 0;
    }

    int OpenStream(const PlaybackDevice& device, SampleFormat format, std::unique_ptr<LoopbackStream>* out) override {
        if (!loop_) return kErrConnectionRefused;
        if (device.channels == 0 || device.channels > PA_CHANNELS_MAX || device.rate == 0) return kErrInvalid;
        pa_sample_spec spec{};
        spec.format = format == SampleFormat::Float32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
        spec.rate = device.rate;
        spec.channels = (uint8_t)device.channels;
        pa_threaded_mainloop_lock(loop_);
        if (!ctx_ || pa_context_get_state(ctx_) != PA_CONTEXT_READY) {
            pa_threaded_mainloop_unlock(loop_);
            return kErrConnectionRefused;
        }
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        pa_stream* s = pa_stream_new(ctx_, "quill loopback", &spec, &map);
        if (!s) {
            int e = pa_context_errno(ctx_);
            pa_threaded_mainloop_unlock(loop_);
            return e ? e : kErrNotSupported;
        }
        // A fragment of 20 ms: about one analysed block of the capture per delivery.
        pa_buffer_attr attr;
        attr.maxlength = (uint32_t)-1;
        attr.tlength = attr.prebuf = attr.minreq = (uint32_t)-1;
        attr.fragsize = (uint32_t)pa_usec_to_bytes(20000, &spec);
        pa_stream_set_state_callback(s, &PulseClient::OnStreamState, loop_);
        int rc = 0;
        if (pa_stream_connect_record(s, device.monitor.c_str(), &attr,
                                     (pa_stream_flags_t)(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED)) < 0) {
            rc = pa_context_errno(ctx_);
        } else {
            for (;;) {
                pa_stream_state_t st = pa_stream_get_state(s);
                if (st == PA_STREAM_READY) break;
                if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
                    rc = pa_context_errno(ctx_);
                    if (!rc) rc = kErrNotSupported;
                    break;
                }
                pa_threaded_mainloop_wait(loop_);
            }
        }
        if (rc) {
            pa_stream_set_state_callback(s, nullptr, nullptr);
            pa_stream_disconnect(s);
            pa_stream_unref(s);
            pa_threaded_mainloop_unlock(loop_);
            return rc;
        }
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_threaded_mainloop_unlock(loop_);
        *out = std::make_unique<PulseStream>(loop_, s, format, device.rate, device.channels, this, device.name);
        return 0;
    }

    int Subscribe(Notice fn) override {
        std::lock_guard<std::mutex> g(noticeMu_);
        int token = ++lastToken_;
        notices_[token] = std::move(fn);
        return token;
    }
    void Unsubscribe(int token) override {
        std::lock_guard<std::mutex> g(noticeMu_);
        notices_.erase(token);
    }

    bool MutedOf(const std::string& name) {
        std::lock_guard<std::mutex> g(mu_);
        return haveSink_ && sink_.name == name && sink_.muted;
    }

private:
    enum class State { Connecting, Ready, Failed };

    // Reconnects a lost server when its pause has passed; then waits for the first answer about the
    // default sink. true when the connection is up and the answer came.
    bool WaitKnown() {
        if (!loop_) return false;
        bool reconnect = false;
        {
            std::unique_lock<std::mutex> lk(mu_);
            if (state_ == State::Failed && std::chrono::steady_clock::now() - lastConnect_ >= pause_) reconnect = true;
        }
        if (reconnect) {
            pa_threaded_mainloop_lock(loop_);
            ConnectLocked();
            pa_threaded_mainloop_unlock(loop_);
        }
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait_for(lk, kFirstAnswerWait, [&] { return state_ == State::Failed || known_; });
        return state_ == State::Ready && known_;
    }

    // With the main loop's lock held.
    void ConnectLocked() {
        DropContextLocked();
        {
            std::lock_guard<std::mutex> g(mu_);
            state_ = State::Connecting;
            known_ = false;
            lastConnect_ = std::chrono::steady_clock::now();
        }
        ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "quill");
        if (!ctx_) {
            SetState(State::Failed);
            return;
        }
        pa_context_set_state_callback(ctx_, &PulseClient::OnState, this);
        pa_context_set_subscribe_callback(ctx_, &PulseClient::OnEvent, this);
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) Failed(ctx_);
    }

    // The connection failed or was lost. A failed attempt makes the next pause longer and is told
    // once on standard error (until a connection succeeds again).
    void Failed(pa_context* c) {
        bool tell = false;
        {
            std::lock_guard<std::mutex> g(mu_);
            lastErr_ = pa_context_errno(c);
            if (state_ == State::Connecting) {
                pause_ = std::min(pause_ * 2, kLongestReconnectPause);
                tell = !told_;
                told_ = true;
            }
        }
        if (tell)
            std::fprintf(stderr, "quill: no sound server (%s): the volume is not shown; trying again later\n",
                         pa_strerror(pa_context_errno(c)));
        SetState(State::Failed);
    }

    void DropContextLocked() {
        if (!ctx_) return;
        pa_context_set_state_callback(ctx_, nullptr, nullptr);
        pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
        pa_context_disconnect(ctx_);
        pa_context_unref(ctx_);
        ctx_ = nullptr;
    }

    void SetState(State s) {
        {
            std::lock_guard<std::mutex> g(mu_);
            state_ = s;
        }
        cv_.notify_all();
    }

    // Asks for the default sink and the server's defaults (main loop thread, or with its lock held).
    void Refresh(pa_context* c) {
        pa_operation* op = pa_context_get_server_info(c, &PulseClient::OnServer, this);
        if (op) pa_operation_unref(op);
        op = pa_context_get_sink_info_by_name(c, "@DEFAULT_SINK@", &PulseClient::OnSink, this);
        if (op) pa_operation_unref(op);
    }

    void Tell(DataFlow flow, const std::string& id) {
        std::lock_guard<std::mutex> g(noticeMu_);
        for (auto& [token, fn] : notices_) fn(flow, id);
    }

    static void OnStreamState(pa_stream*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    static void OnState(pa_context* c, void* self) {
        auto* me = static_cast<PulseClient*>(self);
        switch (pa_context_get_state(c)) {
            case PA_CONTEXT_READY: {
                {
                    std::lock_guard<std::mutex> g(me->mu_);
                    me->pause_ = kFirstReconnectPause;
                    me->told_ = false;
                    me->lastErr_ = 0;
                }
                pa_operation* op = pa_context_subscribe(
                    c, (pa_subscription_mask_t)(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER), nullptr,
                    nullptr);
                if (op) pa_operation_unref(op);
                me->Refresh(c);
                me->SetState(State::Ready);
                break;
            }
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                me->Failed(c);
                break;
            default:
                break;
        }
    }

    static void OnEvent(pa_context* c, pa_subscription_event_type_t, uint32_t, void* self) {
        // A sink's volume or mute, a sink coming or going, or another default device.
        static_cast<PulseClient*>(self)->Refresh(c);
    }

    static void OnServer(pa_context*, const pa_server_info* info, void* self) {
        auto* me = static_cast<PulseClient*>(self);
        if (!info) return;
        std::string sink = info->default_sink_name ? info->default_sink_name : "";
        std::string source = info->default_source_name ? info->default_source_name : "";
        bool sinkChanged = false, sourceChanged = false;
        {
            std::lock_guard<std::mutex> g(me->mu_);
            sinkChanged = me->serverKnown_ && sink != me->defaultSink_;
            sourceChanged = me->serverKnown_ && source != me->defaultSource_;
            me->serverKnown_ = true;
            me->defaultSink_ = sink;
            me->defaultSource_ = source;
        }
        if (sourceChanged) me->Tell(DataFlow::Capture, source);
        if (sinkChanged) me->Tell(DataFlow::Render, sink);
    }

    static void OnSink(pa_context*, const pa_sink_info* info, int eol, void* self) {
        auto* me = static_cast<PulseClient*>(self);
        {
            std::lock_guard<std::mutex> g(me->mu_);
            if (info) {
                me->percent_ = VolumePercent(pa_cvolume_max(&info->volume));
                me->haveSink_ = true;
                me->known_ = true;
                me->sink_.name = info->name ? info->name : "";
                me->sink_.monitor = info->monitor_source_name ? info->monitor_source_name : "";
                me->sink_.rate = info->sample_spec.rate;
                me->sink_.channels = info->sample_spec.channels;
                me->sink_.muted = info->mute != 0;
            } else if (eol < 0) {
                me->haveSink_ = false;  // no default sink
                me->known_ = true;
            } else {
                return;  // the end of a list that had its entry
            }
        }
        me->cv_.notify_all();
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
    std::mutex mu_;
    std::condition_variable cv_;
    State state_ = State::Connecting;
    bool known_ = false;  // an answer about the default sink has come on this connection
    bool haveSink_ = false;
    int percent_ = 0;
    PlaybackDevice sink_;
    bool serverKnown_ = false;
    std::string defaultSink_, defaultSource_;
    int lastErr_ = 0;
    std::chrono::steady_clock::time_point lastConnect_{};
    std::chrono::milliseconds pause_ = kFirstReconnectPause;
    bool told_ = false;  // the failed connection was reported (until one succeeds)
    std::mutex noticeMu_;
    std::map<int, Notice> notices_;
    int lastToken_ = 0;
};

bool PulseStream::Muted() { return owner_->MutedOf(device_); }

static_assert(kErrInvalid == PA_ERR_INVALID && kErrNoEntity == PA_ERR_NOENTITY &&
              kErrConnectionRefused == PA_ERR_CONNECTIONREFUSED &&
              kErrConnectionTerminated == PA_ERR_CONNECTIONTERMINATED && kErrBadState == PA_ERR_BADSTATE &&
              kErrNotSupported == PA_ERR_NOTSUPPORTED);

PulseClient& SharedClient() {
    static PulseClient client;
    return client;
}

std::atomic<EndpointVolume*> g_installed{nullptr};
std::atomic<LoopbackService*> g_loopback{nullptr};

}  // namespace

std::unique_ptr<EndpointVolume> MakePulseEndpointVolume() { return std::make_unique<PulseClient>(); }

EndpointVolume& GetEndpointVolume() {
    if (EndpointVolume* v = g_installed.load()) return *v;
    return SharedClient();
}

void SetEndpointVolume(EndpointVolume* volume) { g_installed.store(volume); }

std::unique_ptr<LoopbackService> MakePulseLoopback() { return std::make_unique<PulseClient>(); }

LoopbackService& GetLoopbackService() {
    if (LoopbackService* s = g_loopback.load()) return *s;
    return SharedClient();
}

void SetLoopbackService(LoopbackService* service) { g_loopback.store(service); }

}  // namespace audio
