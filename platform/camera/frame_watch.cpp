#include "platform/camera/frame_watch.h"

#include <algorithm>
#include <cstring>

#include "platform/camera/frame_report.h"
#include "platform/uvc_payload.h"

namespace platform {

void FrameWatch::Begin(uint16_t width, uint16_t height) {
    width_ = width;
    height_ = height;
    started_ = false;
    NewFrame();
}

void FrameWatch::NewFrame() {
    headBytes_ = gathered_ = 0;
    verdict_ = Verdict::kOpen;
    refusal_ = nullptr;
}

// The header, once the first scan has begun: the program reads the frame,
// its frame check refuses it, or it would read it wrongly and must not.
void FrameWatch::Judge() {
    if (headBytes_ < 4) return;
    const JpegFrame head = WalkJpegFrame(head_, headBytes_);
    if (head.jpeg && head.scans == 0) {
        // Not yet the whole header; a header that fills the room is let be.
        if (headBytes_ == kHeadBytes) verdict_ = Verdict::kReads;
        return;
    }
    switch (head.jpeg ? FitOfHeader(head, head_, width_, height_) : FrameFit::kUnreadable) {
        case FrameFit::kAsSent:
            verdict_ = Verdict::kReads;
            return;
        case FrameFit::kApp0Elsewhere:
            verdict_ = Verdict::kRefused;
            break;
        case FrameFit::kUnreadable:
            verdict_ = head.jpeg ? Verdict::kDropped : Verdict::kRefused;
            break;
        case FrameFit::kOtherSize:
        case FrameFit::kRecode:
            verdict_ = Verdict::kDropped;
            break;
    }
    refusal_ =
        &headerWords_.For(RefusalWords::Of::kHeader, head, head_, headBytes_, width_, height_);
    // Dropped here, as the driver marks it: counted as damaged at once.
    if (verdict_ == Verdict::kDropped) NoteFrameRefused(*refusal_, true, false);
}

// The frame is over: completed with FF D9 as the program completes it, or
// given up at a new presentation time.
void FrameWatch::Ended(bool completed) {
    if (verdict_ == Verdict::kReads && completed) {
        NoteFrameTaken();
    } else if (verdict_ == Verdict::kReads || verdict_ == Verdict::kOpen) {
        // Never completed: the program gives it up. The words need only the
        // frame's first and last bytes.
        uint8_t ends[6] = {};
        std::memcpy(ends, head_, std::min<size_t>(headBytes_, 4));
        std::memcpy(ends + 4, last_, 2);
        const JpegFrame none = WalkJpegFrame(ends, headBytes_ >= 4 ? 6 : 0);
        NoteFrameRefused(endWords_.For(RefusalWords::Of::kEnd, none, ends, 6, width_, height_),
                         false, false);
    } else if (verdict_ == Verdict::kRefused && refusal_) {
        NoteFrameRefused(*refusal_, false, false);
    }
}

void FrameWatch::Packet(uint8_t* p, uint32_t length) {
    // Only what the program takes: it skips every other packet unseen.
    if (length < uvc::kPayloadHeaderLength || p[0] != uvc::kPayloadHeaderLength ||
        (p[1] & uvc::kAcceptMask) != uvc::kAcceptedInfo)
        return;
    const uint32_t pts = uvc::ReadLe32(p + uvc::kPresentationTimeOffset);
    if (!started_ || pts != pts_) {
        if (started_ && gathered_ > 0) Ended(false);
        started_ = true;
        pts_ = pts;
        NewFrame();
    }
    const uint8_t* payload = p + uvc::kPayloadHeaderLength;
    const uint32_t n = length - uvc::kPayloadHeaderLength;
    if (verdict_ == Verdict::kOpen) {
        const size_t room = std::min<size_t>(n, kHeadBytes - headBytes_);
        std::memcpy(head_ + headBytes_, payload, room);
        headBytes_ += room;
        Judge();
    }
    if (verdict_ == Verdict::kDropped) {
        p[1] |= uvc::kERR;
        return;  // the program skips it: the frame never completes
    }
    if (n >= 2) {
        last_[0] = payload[n - 2];
        last_[1] = payload[n - 1];
    } else if (n == 1) {
        last_[0] = last_[1];
        last_[1] = payload[0];
    }
    gathered_ += n;
    if (n > 0 && gathered_ >= 2 && last_[0] == 0xFF && last_[1] == 0xD9) {
        Ended(true);
        NewFrame();  // what follows with the same time is gathered anew, as the program does
    }
}

}  // namespace platform
