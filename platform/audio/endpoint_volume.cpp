#include "platform/audio/endpoint_volume.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>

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

class PulseEndpointVolume final : public EndpointVolume {
public:
    PulseEndpointVolume() {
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

    ~PulseEndpointVolume() override {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        DropContextLocked();
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    VolumeStatus GetMasterVolume(int* percent) override {
        if (!loop_) return VolumeStatus::NoServer;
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
        if (state_ != State::Ready || !known_) return VolumeStatus::NoServer;
        if (!haveSink_) return VolumeStatus::NoDevice;
        if (percent) *percent = percent_;
        return VolumeStatus::Ok;
    }

private:
    enum class State { Connecting, Ready, Failed };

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
        pa_context_set_state_callback(ctx_, &PulseEndpointVolume::OnState, this);
        pa_context_set_subscribe_callback(ctx_, &PulseEndpointVolume::OnEvent, this);
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) Failed(ctx_);
    }

    // The connection failed or was lost. A failed attempt makes the next pause longer and is told
    // once on standard error (until a connection succeeds again).
    void Failed(pa_context* c) {
        bool tell = false;
        {
            std::lock_guard<std::mutex> g(mu_);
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

    // Asks for the default sink's volume (main loop thread, or with its lock held).
    void Refresh(pa_context* c) {
        pa_operation* op = pa_context_get_sink_info_by_name(c, "@DEFAULT_SINK@", &PulseEndpointVolume::OnSink, this);
        if (op) pa_operation_unref(op);
    }

    static void OnState(pa_context* c, void* self) {
        auto* me = static_cast<PulseEndpointVolume*>(self);
        switch (pa_context_get_state(c)) {
            case PA_CONTEXT_READY: {
                {
                    std::lock_guard<std::mutex> g(me->mu_);
                    me->pause_ = kFirstReconnectPause;
                    me->told_ = false;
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
        // A sink's volume, a sink coming or going, or another default sink.
        static_cast<PulseEndpointVolume*>(self)->Refresh(c);
    }

    static void OnSink(pa_context*, const pa_sink_info* info, int eol, void* self) {
        auto* me = static_cast<PulseEndpointVolume*>(self);
        {
            std::lock_guard<std::mutex> g(me->mu_);
            if (info) {
                me->percent_ = VolumePercent(pa_cvolume_max(&info->volume));
                me->haveSink_ = true;
                me->known_ = true;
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
    std::chrono::steady_clock::time_point lastConnect_{};
    std::chrono::milliseconds pause_ = kFirstReconnectPause;
    bool told_ = false;  // the failed connection was reported (until one succeeds)
};

std::atomic<EndpointVolume*> g_installed{nullptr};

}  // namespace

std::unique_ptr<EndpointVolume> MakePulseEndpointVolume() { return std::make_unique<PulseEndpointVolume>(); }

EndpointVolume& GetEndpointVolume() {
    if (EndpointVolume* v = g_installed.load()) return *v;
    static PulseEndpointVolume pulse;
    return pulse;
}

void SetEndpointVolume(EndpointVolume* volume) { g_installed.store(volume); }

}  // namespace audio
