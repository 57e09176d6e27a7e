/*
 * Passes data between the two threads by copying or moving it under a lock. The take methods swap
 * an empty value in, so each item is handed out once. Both ends of a channel own one ChannelState
 * together, and each end leaves a flag there when it goes, which the other end reads.
 */
#include "app/shared.hpp"

#include <utility>

namespace vl::game {

Input Shared::input() const {
    std::lock_guard guard(input_lock_);
    return input_;
}

void Shared::add_pass(std::chrono::nanoseconds time) {
    std::lock_guard guard(stats_lock_);
    stats_.pass_time += time;
    stats_.passes += 1;
}

PassStats Shared::take_stats() {
    std::lock_guard guard(stats_lock_);
    return std::exchange(stats_, {});
}

void Shared::fault(const std::string& text) {
    // The exchange lets one caller through when several fail at once. No method lowers the flag,
    // so later faults are dropped even after the first was taken.
    if (fault_flag_.exchange(true)) return;
    std::lock_guard guard(fault_lock_);
    first_fault_ = text;
}

std::optional<std::string> Shared::take_first_fault() {
    std::lock_guard guard(fault_lock_);
    return std::exchange(first_fault_, std::nullopt);
}

void Shared::set_notice(std::string text) {
    std::lock_guard guard(notice_lock_);
    notice_ = std::move(text);
}

std::optional<std::string> Shared::take_notice() {
    std::lock_guard guard(notice_lock_);
    return std::exchange(notice_, std::nullopt);
}

struct ChannelState {
    std::mutex lock;
    std::deque<Pass> passes;
    bool sender_gone = false;
    bool receiver_gone = false;
};

std::pair<PassChannel::Sender, PassChannel::Receiver> PassChannel::make() {
    auto state = std::make_shared<ChannelState>();
    Sender s;
    Receiver r;
    s.state_ = state;
    r.state_ = std::move(state);
    return {std::move(s), std::move(r)};
}

void PassChannel::Sender::close() {
    // A default-made or moved-from end has no state, so destroying it does not mark the channel as
    // closed.
    if (!state_) return;
    std::lock_guard guard(state_->lock);
    state_->sender_gone = true;
}

PassChannel::Sender::~Sender() { close(); }

PassChannel::Sender& PassChannel::Sender::operator=(Sender&& o) noexcept {
    if (this != &o) {
        // The old channel must be closed before its state is let go, or its receiver would wait
        // for a sender that no longer exists.
        close();
        state_ = std::move(o.state_);
    }
    return *this;
}

bool PassChannel::Sender::try_send(Pass pass) {
    if (!state_) return false;
    std::lock_guard guard(state_->lock);
    // With 8 passes waiting, the new one is refused and the older ones stay.
    if (state_->receiver_gone || state_->passes.size() >= capacity) return false;
    state_->passes.push_back(std::move(pass));
    return true;
}

void PassChannel::Receiver::close() {
    if (!state_) return;
    std::lock_guard guard(state_->lock);
    state_->receiver_gone = true;
    // Frees the waiting passes now; the sender may keep the shared state alive much longer.
    state_->passes.clear();
}

PassChannel::Receiver::~Receiver() { close(); }

PassChannel::Receiver& PassChannel::Receiver::operator=(Receiver&& o) noexcept {
    if (this != &o) {
        close();
        state_ = std::move(o.state_);
    }
    return *this;
}

std::optional<Pass> PassChannel::Receiver::try_receive() {
    if (!state_) return std::nullopt;
    std::lock_guard guard(state_->lock);
    if (state_->passes.empty()) return std::nullopt;
    Pass p = std::move(state_->passes.front());
    state_->passes.pop_front();
    return p;
}

bool PassChannel::Receiver::closed() const {
    if (!state_) return true;
    std::lock_guard guard(state_->lock);
    // Passes sent before the sender left still count: with 3 waiting, this turns true after the
    // third try_receive().
    return state_->sender_gone && state_->passes.empty();
}

}  // namespace vl::game
