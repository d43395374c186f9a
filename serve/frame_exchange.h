// The newest clean camera frame, from the one producer (serve's consumer of
// the frame ring) to every HTTP client. The producer copies the frame out of
// its ring slot into the one buffer here, under the lock, and numbers it;
// a client asks for a frame newer than the one it sent last, copies it into
// its own buffer under the lock and sends it outside the lock. So a client
// never holds a ring slot, the producer never waits for the network (only,
// at most, for one client's copy), and a slow client simply gets fewer
// frames. The buffers are allocated at start, sized by the profile's frame
// slot; nothing is allocated per frame. The clients say that they want
// frames (a stream for as long as it runs, a still until it has one): while
// nobody does, the producer judges no frame and withdraws the one held, so
// that a client who comes later is never shown a picture of long ago.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace glimpy::serve {

class FrameExchange {
  public:
    explicit FrameExchange(size_t capacity);
    size_t Capacity() const { return capacity_; }
    // Producer: the frame's bytes as the camera sent them; a frame larger
    // than the capacity is not published. Then the waker is called, outside
    // the lock.
    void Publish(const uint8_t* bytes, size_t size);
    // Producer: the frame held is no longer the camera's current one;
    // CopyNewer gives nothing until the next publication.
    void Withdraw();
    // Client: when the newest frame's number is above `sent` and the frame
    // is current, copies it into *out (whose capacity the caller reserved)
    // and yields its number; otherwise yields `sent` and leaves *out alone.
    uint64_t CopyNewer(uint64_t sent, std::vector<uint8_t>* out);
    uint64_t Sequence();
    // Clients that want frames now, counted by the clients themselves.
    void Want() { wanted_.fetch_add(1); }
    void Unwant() { wanted_.fetch_sub(1); }
    unsigned Wanted() const { return wanted_.load(); }
    // Called after every publication, on the producer's thread; it must not
    // block (serve's HTTP server writes one eventfd). Set before the
    // producer starts.
    void SetWaker(void (*waker)(void*), void* context);

  private:
    std::mutex m_;
    std::vector<uint8_t> frame_;  // Capacity() bytes, allocated once
    size_t size_ = 0;
    uint64_t sequence_ = 0;  // 0: no frame yet
    bool current_ = false;   // the frame held is the newest the camera sent that was judged
    std::atomic<unsigned> wanted_{0};
    size_t capacity_;
    void (*waker_)(void*) = nullptr;
    void* wakerContext_ = nullptr;
};

}  // namespace glimpy::serve
