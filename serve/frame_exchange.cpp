/*
 * Keeps one numbered frame in a fixed buffer under a lock. Publish overwrites it and calls the
 * waker, CopyNewer hands out a copy, and Withdraw hides the frame but keeps its number.
 */
#include "serve/frame_exchange.h"

#include <cstring>

namespace glimpy::serve {

FrameExchange::FrameExchange(size_t capacity) : frame_(capacity), capacity_(capacity) {}

void FrameExchange::Publish(const uint8_t* bytes, size_t size) {
    if (size > capacity_) return;
    {
        std::lock_guard<std::mutex> lock(m_);
        std::memcpy(frame_.data(), bytes, size);
        size_ = size;
        ++sequence_;
        current_ = true;
    }
    if (waker_) waker_(wakerContext_);
}

void FrameExchange::Withdraw() {
    std::lock_guard<std::mutex> lock(m_);
    current_ = false;
}

uint64_t FrameExchange::CopyNewer(uint64_t sent, std::vector<uint8_t>* out) {
    std::lock_guard<std::mutex> lock(m_);
    // Numbers start at 1, so sent = 0 takes whatever frame is current; after a Withdraw even that
    // yields 0.
    if (sequence_ <= sent || !current_) return sent;
    out->assign(frame_.begin(), frame_.begin() + static_cast<std::ptrdiff_t>(size_));
    return sequence_;
}

uint64_t FrameExchange::Sequence() {
    std::lock_guard<std::mutex> lock(m_);
    return sequence_;
}

void FrameExchange::SetWaker(void (*waker)(void*), void* context) {
    waker_ = waker;
    wakerContext_ = context;
}

}  // namespace glimpy::serve
