// A Motion-JPEG frame walked as a JPEG reader walks it: its segments by
// their markers and lengths, each scan to the marker after it, up to the
// EOI that ends the frame, however many bytes follow it (padding can hold
// an FF D9 of its own). What the frame declares (coding, precision, size,
// sampling, quantisation and Huffman tables, where its APP0 stands) is read
// into one record of fixed size, so that a camera driver judges every frame
// while streaming without allocating; the sentences that name what a frame
// declares are made here too, for the driver's lines and glimpy-tool
// decode's notes alike.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct JpegComponent {
    uint8_t id = 0, h = 0, v = 0;  // sampling factors
    uint8_t tq = 0;                // quantisation table
    uint8_t td = 0, ta = 0;        // Huffman tables of the first scan
};

struct JpegFrame {
    bool jpeg = false;          // begins FF D8
    bool complete = false;      // walked to its EOI
    size_t end = 0;             // just past that EOI
    uint8_t firstMarker = 0;    // the marker after SOI (0xE0 for APP0), 0 for none
    size_t app0At = 0;          // the first APP0 before the first scan, 0 for none
    size_t oddMarkerAt = 0;     // a segment that begins with no FF, stepped over by its length
    uint8_t oddMarker[2] = {};  // its first two bytes
    bool looseHeader = false;   // fill bytes or markers without a length among the segments

    bool frameFound = false;  // a frame header (SOFn) before the first scan
    uint8_t frameMarker = 0;  // 0xC0 baseline, 0xC2 progressive, ...
    uint8_t precision = 0;    // bits per sample
    uint16_t width = 0, height = 0;
    uint8_t componentCount = 0;
    JpegComponent components[4];
    // Sampling as the frame header lists it, "2x1,1x1,1x1"; kept whole
    // even for more components than the record holds.
    char sampling[24] = {};

    // Quantisation tables defined before the first scan: where each
    // table's 64 values lie and whether they are 16-bit, and the two DQT
    // segments a walk by the pattern FF DB 00 43 (one 8-bit table) finds
    // first.
    size_t qtAt[4] = {};
    bool qt16[4] = {};
    size_t plainDqtAt[2] = {};
    int plainDqts = 0;

    // Huffman tables defined before the first scan: where each table's 16
    // counts lie (the values follow), by class (0 DC, 1 AC) and id.
    size_t dhtAt[2][4] = {};

    uint16_t restartInterval = 0;
    int scans = 0;               // SOS segments up to the EOI
    size_t firstScanLength = 0;  // the first SOS segment's length field
    uint8_t scanComponents = 0;  // components in the first scan
    uint8_t ss = 0, se = 0, ahal = 0;
    bool scanInFrameOrder = false;  // the first scan's components are the frame's, in order
    bool trailingSegment = false;   // a segment other than EOI after the last scan
};

// Walks the frame's bytes; reads nothing outside them.
JpegFrame WalkJpegFrame(const uint8_t* data, size_t size);

// Whether the frame's Huffman tables, for the components of its first
// scan, are the standard ones (T.81 Annex K: luminance for the first
// component, chrominance for the others). A table the frame does not define
// is the standard one of its id (0 luminance, 1 chrominance), as Motion-JPEG
// frames without DHT segments mean it.
bool HasStandardHuffmanTables(const JpegFrame& frame, const uint8_t* data);

// How far a frame is from the layout of the program's camera, whose frames
// the program reads: baseline 8-bit, width x height, three components
// sampled 2x1, 1x1, 1x1 in one scan of the standard Huffman tables, the
// luminance table in the first DQT segment of one 8-bit table and the
// chrominance table in the second, every segment with its marker, APP0
// first.
enum class FrameFit {
    kAsSent,         // that layout
    kApp0Elsewhere,  // that layout but for its first segment: no APP0, or APP0 not first
    kOtherSize,      // a frame of another size
    kRecode,         // the size, in another coding, precision, sampling, tables or segments
    kUnreadable,     // no whole JPEG frame: no EOI, no frame header, a broken segment
};
FrameFit FitOf(const JpegFrame& frame, const uint8_t* data, uint16_t width, uint16_t height);
// The same for a frame's first bytes, up to and into its first scan: what
// the header says of the frame (kUnreadable when it has no frame header).
FrameFit FitOfHeader(const JpegFrame& head, const uint8_t* data, uint16_t width, uint16_t height);

// What sets a frame of kRecode apart, as the camera's line says it:
// "progressive 4:2:0 Motion-JPEG with their own Huffman tables".
std::string RecodeShape(const JpegFrame& frame, const uint8_t* data);

// "4:2:0" for the usual samplings, "grey" for one component, else the
// factors as listed ("2x2,1x1,1x1").
std::string SamplingName(const JpegFrame& frame);
// "baseline", "progressive", "extended sequential", ...
std::string FrameKind(uint8_t marker);
// What the frame header declares: "640x360 4:2:0", "progressive 12-bit
// 640x360 4:2:2"; "no size or sampling (no frame header before its scan)".
std::string DeclaredShape(const JpegFrame& frame);

// The words for what keeps a frame from the program, for one frame ("the
// frame begins FF D8 FF DB") or a camera's frames ("the frames begin ...").
struct FrameWords {
    bool plural = false;
    std::string Subject() const { return plural ? "the frames" : "the frame"; }
    // "the frames begin FF D8 FF DB"
    std::string Begins(const uint8_t* data, size_t size) const;
    // "the frames end 00 00"
    std::string Ends(const uint8_t* data, size_t size) const;
    // "the frames declare 640x360 4:2:0", "... 640x360 4:2:2 with their own
    // Huffman tables"
    std::string Declares(const JpegFrame& frame, const uint8_t* data) const;
    // " with their own Huffman tables", or "" for the standard ones.
    std::string OwnTables(const JpegFrame& frame, const uint8_t* data) const;
    // Why a frame that begins FF D8 but not FF D8 FF E0 does: ", with no
    // APP0" or ", its APP0 later".
    std::string App0(const JpegFrame& frame) const;
};

// Why a camera's frames are refused, in FrameWords: made again only when
// the frame differs in what the words name, so that a driver that refuses
// frame after frame allocates nothing for it.
class RefusalWords {
  public:
    enum class Of {
        kFrame,   // a whole frame
        kHeader,  // the header of a frame (its end not yet seen)
        kEnd,     // a frame that ended without its EOI
    };
    // For a stream of width x height; `why`: what libjpeg-turbo said of a
    // frame it could not convert, or null.
    const std::string& For(Of of, const JpegFrame& frame, const uint8_t* data, size_t size,
                           uint16_t width, uint16_t height, const char* why = nullptr);

  private:
    struct Key {
        Of of;
        uint8_t head[4], tail[2];
        bool jpeg, complete, frameFound, ownTables, app0;
        uint8_t firstMarker, marker, precision;
        uint16_t width, height, streamWidth, streamHeight;
        char sampling[24];
        char why[64];
    };
    Key last_{};
    std::string words_;
};

// Hexadecimal bytes one blank apart: "FF D8 FF DB".
std::string HexBytes(const uint8_t* data, size_t count);

}  // namespace platform
