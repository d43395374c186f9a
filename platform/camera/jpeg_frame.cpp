/*
 * Walks a JPEG's segments once into a JpegFrame, then judges and words the frame from that record.
 * The record holds offsets into the frame instead of copies of its tables, so functions that take
 * both need the very bytes that were walked. Fit compares it with the one layout that can pass
 * without conversion, taking the standard Huffman tables from libjpeg-turbo. The naming functions
 * turn the same fields into text, and RefusalWords keeps its last sentence with a key of the
 * inputs, so that a run of like frames is not worded again.
 */
#include "platform/camera/jpeg_frame.h"

#include <cstdio>
#include <cstring>
// jpeglib.h takes FILE and size_t from the headers above.
#include <jpeglib.h>

namespace platform {

namespace {

// T.81 Annex K's tables as libjpeg-turbo sets them for a compression: the
// 16 counts, then the values.
struct HuffmanTable {
    uint8_t counts[16] = {};
    uint8_t values[256] = {};
    int total = 0;
};
struct StandardTables {
    HuffmanTable dc[2], ac[2];  // luminance, chrominance
};

// The library counts code lengths from 1 and leaves bits[0] unused, so length i + 1 goes to
// counts[i]. The sum of the counts is the number of values to copy.
HuffmanTable Copied(const JHUFF_TBL* t) {
    HuffmanTable h;
    for (int i = 0; i < 16; ++i) {
        h.counts[i] = t->bits[i + 1];
        h.total += t->bits[i + 1];
    }
    std::memcpy(h.values, t->huffval, size_t(h.total));
    return h;
}

// Built on the first call and kept. There is a single object, which Uses relies on when it
// compares addresses.
const StandardTables& Standard() {
    static const StandardTables tables = [] {
        StandardTables s;
        jpeg_compress_struct c;
        jpeg_error_mgr err;
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        // jpeg_set_defaults needs the input colour space set beforehand. It installs the Huffman
        // tables, so no compression has to be started and no destination given.
        c.in_color_space = JCS_RGB;
        c.input_components = 3;
        jpeg_set_defaults(&c);
        for (int k = 0; k < 2; ++k) {
            s.dc[k] = Copied(c.dc_huff_tbl_ptrs[k]);
            s.ac[k] = Copied(c.ac_huff_tbl_ptrs[k]);
        }
        jpeg_destroy_compress(&c);
        return s;
    }();
    return tables;
}

// Whether the table the frame uses for (class, id) is `standard`.
bool Uses(const JpegFrame& f, const uint8_t* d, int cls, int id, const HuffmanTable& standard) {
    // The scan header gives four bits for an id, but dhtAt has room for ids 0 to 3, so this check
    // must come before the index.
    if (id > 3) return false;
    const size_t at = f.dhtAt[cls][id];
    if (at == 0) {
        // Not defined: the standard table of that id.
        const StandardTables& s = Standard();
        // Both references point into the one Standard() object, so equal addresses mean the same
        // table. A chrominance component that names an undefined table 0 therefore fails: it would
        // get the luminance table.
        const HuffmanTable& implied = cls == 0 ? s.dc[id == 0 ? 0 : 1] : s.ac[id == 0 ? 0 : 1];
        return id < 2 && &implied == &standard;
    }
    // Counts and values lie in one run, and ReadTables recorded the position only after checking
    // that the run fits its segment. Equal totals are required first, so the values are compared
    // over the length both tables have.
    int total = 0;
    for (int i = 0; i < 16; ++i) total += d[at + i];
    return total == standard.total && std::memcmp(d + at, standard.counts, 16) == 0 &&
           std::memcmp(d + at + 16, standard.values, size_t(total)) == 0;
}

// C4, C8 and CC lie within the range but are DHT, a reserved code and DAC, not frame headers.
bool IsFrameHeader(uint8_t m) {
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

uint16_t Word(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void ReadFrameHeader(JpegFrame* f, uint8_t marker, const uint8_t* p, size_t length) {
    // The first frame header counts and later ones are ignored. Six bytes are the fixed part:
    // precision, height, width and component count, with length taken without the length field
    // itself.
    if (f->frameFound || length < 6) return;
    f->frameFound = true;
    f->frameMarker = marker;
    f->precision = p[0];
    f->height = Word(p + 1);
    f->width = Word(p + 3);
    f->componentCount = p[5];
    size_t used = 0;
    // The count comes from the frame, so the loop also stops where the segment does. Four
    // components at most are stored, while the text takes further ones as they fit: sampling bytes
    // 21 11 11 give "2x1,1x1,1x1".
    for (int i = 0; i < p[5] && 6 + 3 * size_t(i) + 3 <= length; ++i) {
        const uint8_t* c = p + 6 + 3 * i;
        if (i < 4) f->components[i] = {c[0], uint8_t(c[1] >> 4), uint8_t(c[1] & 15), c[2], 0, 0};
        char part[8];
        const int n =
            std::snprintf(part, sizeof part, "%s%dx%d", i ? "," : "", c[1] >> 4, c[1] & 15);
        // The strict comparison keeps room for the terminating zero; a part that does not fit is
        // left out whole.
        if (n > 0 && used + size_t(n) < sizeof f->sampling) {
            std::memcpy(f->sampling + used, part, size_t(n) + 1);
            used += size_t(n);
        }
    }
}

void ReadScanHeader(JpegFrame* f, const uint8_t* p, size_t length) {
    // Every scan is counted, but only the first is read.
    if (++f->scans > 1 || length < 1) return;
    const uint8_t ns = p[0];
    // Adds the length field back: three components make a body of 1 + 6 + 3 = 10 bytes and so 12
    // here, the value Fit asks for.
    f->firstScanLength = length + 2;
    f->scanComponents = ns;
    if (length < 1 + 2 * size_t(ns) + 3) return;
    bool inOrder = ns == f->componentCount && ns <= 4;
    for (int i = 0; i < ns; ++i) {
        const uint8_t id = p[1 + 2 * i], tables = p[2 + 2 * i];
        for (int c = 0; c < f->componentCount && c < 4; ++c)
            if (f->components[c].id == id) {
                f->components[c].td = tables >> 4;
                f->components[c].ta = tables & 15;
            }
        // In frame order means that the scan's component i is the frame's component i, not merely
        // that the same ids occur.
        if (i >= 4 || f->components[i].id != id) inOrder = false;
    }
    f->scanInFrameOrder = inOrder;
    f->ss = p[1 + 2 * ns];
    f->se = p[2 + 2 * ns];
    f->ahal = p[3 + 2 * ns];
}

// The tables of a DQT or DHT segment; false when one runs past it.
bool ReadTables(JpegFrame* f, uint8_t marker, size_t at, const uint8_t* d, size_t length) {
    // `at` is the marker's position, so the body begins after two marker and two length bytes. One
    // segment may hold several tables; a later definition of an id replaces the earlier position.
    const size_t body = at + 4;
    size_t i = 0;
    while (i < length) {
        const uint8_t which = d[body + i];
        if (marker == 0xDB) {
            const bool wide = which >> 4;
            const size_t size = 1 + (wide ? 128 : 64);
            if (i + size > length) return false;
            if ((which & 15) < 4) {
                f->qtAt[which & 15] = body + i + 1;
                f->qt16[which & 15] = wide;
            }
            i += size;
        } else {
            if (i + 17 > length) return false;
            int total = 0;
            for (int k = 0; k < 16; ++k) total += d[body + i + 1 + k];
            if (i + 17 + size_t(total) > length) return false;
            if ((which >> 4) < 2 && (which & 15) < 4)
                f->dhtAt[which >> 4][which & 15] = body + i + 1;
            i += 17 + size_t(total);
        }
    }
    // A plain segment holds exactly one 8-bit table: 1 + 64 = 65 bytes. The first two are
    // remembered by the position of their marker, since the layout wants one table in each of two
    // segments.
    if (marker == 0xDB && length == 65 && !(d[body] >> 4) && f->plainDqts < 2)
        f->plainDqtAt[f->plainDqts++] = at;
    return true;
}

// From the first byte of a scan's entropy-coded data: the position of the
// marker that ends it (restart markers, stuffed bytes and fill bytes are
// the scan's own), or `size` when the data runs out first.
size_t EndOfScan(const uint8_t* d, size_t at, size_t size) {
    while (at < size) {
        const void* ff = std::memchr(d + at, 0xFF, size - at);
        if (!ff) return size;
        const size_t k = static_cast<size_t>(static_cast<const uint8_t*>(ff) - d);
        if (k + 1 >= size) return size;
        const uint8_t b = d[k + 1];
        if (b == 0x00 || (b >= 0xD0 && b <= 0xD7) || b == 0xFF) {
            // After FF FF only one byte is stepped over, because the second FF may itself begin
            // the marker: in FF FF D9 the position returned is that of the second FF. A stuffed
            // byte or restart marker is passed as a pair.
            at = b == 0xFF ? k + 1 : k + 2;
            continue;
        }
        return k;
    }
    return size;
}

}  // namespace

// Position 0 can mean "none" because the SOI lies there. Any return before the EOI leaves complete
// unset but keeps what was read so far, which is what lets FrameWatch judge a header from the
// first bytes of a frame.
JpegFrame WalkJpegFrame(const uint8_t* d, size_t n) {
    JpegFrame f;
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return f;
    f.jpeg = true;
    f.firstMarker = d[2] == 0xFF ? d[3] : 0;
    bool header = true;  // before the first scan
    size_t at = 2;
    while (at + 2 <= n) {
        const bool marked = d[at] == 0xFF;
        const uint8_t m = d[at + 1];
        if (!marked) {
            // Not a marker: stepped over by the length that follows, as the
            // program's own walk steps over any two bytes.
            if (!f.oddMarkerAt) {
                f.oddMarkerAt = at;
                f.oddMarker[0] = d[at];
                f.oddMarker[1] = m;
            }
        } else if (m == 0xFF) {  // a fill byte
            if (header) f.looseHeader = true;
            ++at;
            continue;
        } else if (m == 0xD9) {
            f.complete = true;
            f.end = at + 2;
            return f;
        } else if ((m >= 0xD0 && m <= 0xD8) || m == 0x01) {  // markers without a length
            if (header) f.looseHeader = true;
            at += 2;
            continue;
        }
        if (at + 4 > n) return f;
        const size_t length = Word(d + at + 2);
        // The length counts its own two bytes, so anything below 2 is malformed. This check also
        // keeps the readers below within the frame.
        if (length < 2 || at + 2 + length > n) return f;
        const uint8_t* body = d + at + 4;
        if (!header && m != 0xDA) f.trailingSegment = true;
        if (marked) {
            if (m == 0xE0 && header && !f.app0At) f.app0At = at;
            if (IsFrameHeader(m)) ReadFrameHeader(&f, m, body, length - 2);
            // Tables are taken up to the first scan only, so the recorded positions are those in
            // force when that scan begins.
            if ((m == 0xDB || m == 0xC4) && header && !ReadTables(&f, m, at, d, length - 2))
                return f;
            if (m == 0xDD && length >= 4) f.restartInterval = Word(body);
        }
        at += 2 + length;
        if (marked && m == 0xDA) {
            ReadScanHeader(&f, body, length - 2);
            header = false;
            // Entropy-coded data carries no length, so the next marker has to be searched for. The
            // walk then goes on, as another scan or the EOI may follow.
            at = EndOfScan(d, at, n);
        }
    }
    return f;
}

// The first component is held against the luminance tables and the others against the chrominance
// ones. The table ids come from the first scan header; until it is read they are 0.
bool HasStandardHuffmanTables(const JpegFrame& f, const uint8_t* d) {
    const StandardTables& s = Standard();
    for (int c = 0; c < f.componentCount && c < 4; ++c) {
        const int k = c == 0 ? 0 : 1;
        if (!Uses(f, d, 0, f.components[c].td, s.dc[k]) ||
            !Uses(f, d, 1, f.components[c].ta, s.ac[k]))
            return false;
    }
    return true;
}

namespace {

FrameFit Fit(const JpegFrame& f, const uint8_t* d, uint16_t width, uint16_t height, bool header) {
    // The order of the tests matters: a 4:2:0 frame of the wrong size is reported as another size
    // and not as one to convert. With `header` set, a missing EOI is no fault, since the frame has
    // not fully arrived.
    if ((!header && !f.complete) || !f.frameFound || f.scans == 0) return FrameFit::kUnreadable;
    if (f.width != width || f.height != height) return FrameFit::kOtherSize;
    const JpegComponent* c = f.components;
    auto sameTable = [&](const JpegComponent& k, int dqt) {
        // The component's table must equal the one in the given plain segment: the first for
        // luminance, the second for chrominance. The 5 skips the marker, the length and the byte
        // with the table's id.
        return k.tq < 4 && f.qtAt[k.tq] && !f.qt16[k.tq] && f.plainDqts == 2 &&
               std::memcmp(d + f.qtAt[k.tq], d + f.plainDqtAt[dqt] + 5, 64) == 0;
    };
    // One departure from the layout is enough for a conversion. Only the place of APP0 is left out
    // here, because that can be mended by moving bytes.
    const bool layout =
        !f.looseHeader && !f.oddMarkerAt && (f.frameMarker == 0xC0 || f.frameMarker == 0xC1) &&
        f.precision == 8 && f.componentCount == 3 && c[0].h == 2 && c[0].v == 1 && c[1].h == 1 &&
        c[1].v == 1 && c[2].h == 1 && c[2].v == 1 && f.scans == 1 &&
        (header || !f.trailingSegment) && f.scanComponents == 3 && f.scanInFrameOrder &&
        f.firstScanLength == 12 && f.ss == 0 && f.se == 63 && f.ahal == 0 && sameTable(c[0], 0) &&
        sameTable(c[1], 1) && sameTable(c[2], 1) && HasStandardHuffmanTables(f, d);
    if (!layout) return FrameFit::kRecode;
    return f.firstMarker == 0xE0 ? FrameFit::kAsSent : FrameFit::kApp0Elsewhere;
}

}  // namespace

FrameFit FitOf(const JpegFrame& f, const uint8_t* d, uint16_t width, uint16_t height) {
    return Fit(f, d, width, height, false);
}

FrameFit FitOfHeader(const JpegFrame& f, const uint8_t* d, uint16_t width, uint16_t height) {
    return Fit(f, d, width, height, true);
}

// Matches the factors as written, so an equal ratio in other numbers, such as 2x2,2x1,2x1, comes
// back as the raw text. A single component is grey whatever its factors.
std::string SamplingName(const JpegFrame& f) {
    const std::string s = f.sampling[0] ? f.sampling : "none";
    if (s == "2x1,1x1,1x1") return "4:2:2";
    if (s == "1x1,1x1,1x1") return "4:4:4";
    if (s == "2x2,1x1,1x1") return "4:2:0";
    if (s == "1x2,1x1,1x1") return "4:4:0";
    if (s == "4x1,1x1,1x1") return "4:1:1";
    if (f.componentCount == 1) return "grey";
    return s;
}

std::string FrameKind(uint8_t marker) {
    switch (marker) {
        case 0xC0:
            return "baseline";
        case 0xC1:
            return "extended sequential";
        case 0xC2:
            return "progressive";
        case 0xC3:
            return "lossless";
        default:
            // What remains of the frame headers is C5 to C7, hierarchical, and C9 upwards,
            // arithmetic-coded.
            return marker >= 0xC9 ? "arithmetic-coded" : "hierarchical";
    }
}

std::string DeclaredShape(const JpegFrame& f) {
    if (!f.frameFound) return "no size or sampling (no frame header before its scan)";
    std::string s;
    if (f.frameMarker != 0xC0) s += FrameKind(f.frameMarker) + " ";
    if (f.precision != 8) s += std::to_string(f.precision) + "-bit ";
    return s + std::to_string(f.width) + "x" + std::to_string(f.height) + " " + SamplingName(f);
}

std::string RecodeShape(const JpegFrame& f, const uint8_t* d) {
    std::string s;
    // C1 goes unnamed here, unlike in DeclaredShape, because Fit accepts it as it does C0 and it
    // is no reason to convert.
    if (f.frameMarker != 0xC0 && f.frameMarker != 0xC1) s += FrameKind(f.frameMarker) + " ";
    if (f.precision != 8) s += std::to_string(f.precision) + "-bit ";
    s += SamplingName(f) + " Motion-JPEG";
    // The length before any reason is added. While s still has this length no reason has been
    // given, and the last two tests speak only then.
    const size_t plain = s.size();
    if (!HasStandardHuffmanTables(f, d)) s += " with their own Huffman tables";
    bool wide = false;
    for (bool w : f.qt16) wide |= w;
    if (wide) s += std::string(s.size() > plain ? "," : "") + " with 16-bit quantisation tables";
    if (s.size() == plain && f.frameMarker != 0xC2 && f.scans > 1) s += " in several scans";
    if (s.size() == plain && f.precision == 8 && SamplingName(f) == "4:2:2" &&
        (f.frameMarker == 0xC0 || f.frameMarker == 0xC1))
        s += " with their tables or segments laid out otherwise";
    return s;
}

const std::string& RefusalWords::For(Of of, const JpegFrame& f, const uint8_t* frame, size_t size,
                                     uint16_t width, uint16_t height, const char* why) {
    Key key;
    // The reference returned is to words_, which the next call with another key overwrites; a
    // caller that keeps it needs an object of its own for other words.
    std::memset(&key, 0, sizeof key);  // padding too: keys are compared whole
    key.of = of;
    if (size) std::memcpy(key.head, frame, size < 4 ? size : 4);
    if (size >= 2) std::memcpy(key.tail, frame + size - 2, 2);
    key.jpeg = f.jpeg;
    key.complete = f.complete;
    key.frameFound = f.frameFound;
    key.ownTables = f.frameFound && !HasStandardHuffmanTables(f, frame);
    key.app0 = f.app0At != 0;
    key.firstMarker = f.firstMarker;
    key.marker = f.frameMarker;
    key.precision = f.precision;
    key.width = f.width;
    key.height = f.height;
    key.streamWidth = width;
    key.streamHeight = height;
    std::memcpy(key.sampling, f.sampling, sizeof key.sampling);
    // The last byte stays zero from the memset, so a long reason is cut but still terminated.
    std::strncpy(key.why, why ? why : "", sizeof key.why - 1);
    // An empty words_ means that last_ holds no key yet.
    if (!words_.empty() && std::memcmp(&key, &last_, sizeof key) == 0) return words_;
    const FrameWords words{true};
    const std::string stream = std::to_string(width) + "x" + std::to_string(height);
    // Tells two incomplete frames apart: one that simply stops is described by its last bytes,
    // while one that does end in FF D9 has a segment whose length reaches too far.
    const bool endsEoi = size >= 2 && frame[size - 2] == 0xFF && frame[size - 1] == 0xD9;
    // The most basic failure is named first, since each later branch relies on what the earlier
    // ones ruled out: a size, for instance, means nothing without a frame header.
    if (!f.jpeg)
        words_ = words.Begins(frame, size);
    else if (of == Of::kEnd || (of == Of::kFrame && !f.complete && !endsEoi))
        words_ = words.Ends(frame, size);
    else if (of == Of::kFrame && !f.complete)
        words_ = words.Subject() + " break off: a segment runs past their end";
    else if (!f.frameFound)
        words_ = words.Declares(f, frame);
    else if (f.width != width || f.height != height)
        words_ = words.Declares(f, frame) + ", not the " + stream + " of the stream";
    else if (why)
        words_ = words.Declares(f, frame) + ", which cannot be converted (" + key.why + ")";
    else if (f.firstMarker != 0xE0)
        words_ = words.Begins(frame, size) + words.App0(f);
    else
        words_ = words.Declares(f, frame);
    last_ = key;
    return words_;
}

std::string HexBytes(const uint8_t* data, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) {
        // Room for a space, two digits and the terminating zero; bytes FF D8 give "FF D8".
        char b[4];
        std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", data[i]);
        s += b;
    }
    return s;
}

std::string FrameWords::Begins(const uint8_t* data, size_t size) const {
    return Subject() + (plural ? " begin " : " begins ") + HexBytes(data, size < 4 ? size : 4);
}

std::string FrameWords::Ends(const uint8_t* data, size_t size) const {
    // With fewer than two bytes, shows what there is and does not reach before the data.
    return Subject() + (plural ? " end " : " ends ") +
           HexBytes(data + (size < 2 ? 0 : size - 2), size < 2 ? size : 2);
}

std::string FrameWords::Declares(const JpegFrame& frame, const uint8_t* data) const {
    return Subject() + (plural ? " declare " : " declares ") + DeclaredShape(frame) +
           OwnTables(frame, data);
}

std::string FrameWords::OwnTables(const JpegFrame& frame, const uint8_t* data) const {
    // Without a frame header there are no components to check, so nothing is claimed about the
    // tables.
    if (!frame.frameFound || HasStandardHuffmanTables(frame, data)) return "";
    return plural ? " with their own Huffman tables" : " with its own Huffman tables";
}

std::string FrameWords::App0(const JpegFrame& frame) const {
    if (frame.firstMarker == 0xE0) return "";
    return frame.app0At ? ", its APP0 later" : ", with no APP0";
}

}  // namespace platform
