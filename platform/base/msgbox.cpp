/*
 * Routes message requests to a replaceable handler and returns its answer. Two sinks are kept
 * under g_mu; a skinned request tries its own sink, then the plain one, then standard error.
 * RecordingMessageSink occupies both slots while it lives.
 */
#include "platform/base/msgbox.h"

#include <cstdio>

namespace base {

namespace {
std::mutex g_mu;
MessageSink g_sink;
MessageSink g_skinnedSink;

// The mask drops the icon bits, so 0x24 (yes/no with the question icon) compares as 4 and is
// answered IDYES.
int StderrSink(const MessageRequest& r) {
    std::fprintf(stderr, "[%s] %s\n", r.title.c_str(), r.text.c_str());
    return (r.type & 0xF) == MB_YESNO ? IDYES : IDOK;
}
}  // namespace

int ShowMessage(const std::string& text, const std::string& title, UINT type) {
    MessageSink sink;
    {
        std::lock_guard<std::mutex> g(g_mu);
        // Copied under the lock and called outside it, so a box that stays open blocks no other
        // thread, and a sink may itself show a message or install a sink.
        sink = g_sink;
    }
    MessageRequest r{text, title, type};
    return sink ? sink(r) : StderrSink(r);
}

void SetMessageSink(MessageSink sink) {
    std::lock_guard<std::mutex> g(g_mu);
    g_sink = std::move(sink);
}

int ShowSkinnedMessage(const std::string& text, HWND owner, UINT type, Event* waitEvent) {
    MessageSink sink;
    {
        std::lock_guard<std::mutex> g(g_mu);
        sink = g_skinnedSink ? g_skinnedSink : g_sink;
    }
    MessageRequest r{text, std::string(), type, true, owner, waitEvent};
    return sink ? sink(r) : StderrSink(r);
}

void SetSkinnedMessageSink(MessageSink sink) {
    std::lock_guard<std::mutex> g(g_mu);
    g_skinnedSink = std::move(sink);
}

RecordingMessageSink::RecordingMessageSink(int answer) : answer_(answer) {
    // Captures this, so the object must stay at its address while installed.
    auto record = [this](const MessageRequest& r) {
        std::lock_guard<std::mutex> g(mu_);
        messages_.push_back(r);
        return answer_;
    };
    SetMessageSink(record);
    SetSkinnedMessageSink(record);
}

// Empties both slots; sinks installed before this object are not put back.
RecordingMessageSink::~RecordingMessageSink() {
    SetSkinnedMessageSink(nullptr);
    SetMessageSink(nullptr);
}

std::vector<MessageRequest> RecordingMessageSink::Messages() const {
    std::lock_guard<std::mutex> g(mu_);
    return messages_;
}

bool RecordingMessageSink::Saw(const std::string& text) const {
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& m : messages_)
        if (m.text == text) return true;
    return false;
}

void RecordingMessageSink::Clear() {
    std::lock_guard<std::mutex> g(mu_);
    messages_.clear();
}

}  // namespace base
