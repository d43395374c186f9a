/*
 * Makes test pictures, compresses them to JPEG, decodes JPEGs and measures how far two pictures
 * differ. Pixels are packed three bytes each with no padding between rows. Frames are encoded
 * either by the program's own compressor or directly by libjpeg, whose errors jump back into the
 * calling function and come out as an empty result. The encoders take RGB while the decoder gives
 * BGR, so a caller must bring both to one order before comparing them byte by byte.
 */
#include "tests/support/jpeg_peer.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
// jpeglib.h takes FILE and size_t from the headers above.
#include <jpeglib.h>

#include "platform/camera/camera_jpeg.h"

namespace glimpy_test {

// Only pictures installed on this machine are listed, so the result may be empty.
std::vector<std::string> PicturePaths() {
    std::vector<std::string> out;
    for (const char* name : {"wood-l", "adwaita-l", "pixels-l", "licorice-l", "truchet-d"}) {
        std::string p = std::string("/usr/share/backgrounds/gnome/") + name + ".webp";
        if (std::filesystem::exists(p)) out.push_back(p);
    }
    return out;
}

Bytes LoadRgb(const std::string& path, int w, int h) {
    // The "!" makes convert ignore the aspect ratio, so the output is exactly w * h * 3 bytes,
    // 921600 for 640x480. Anything shorter, as when convert is absent or fails, gives an empty
    // result.
    std::string cmd = "convert '" + path + "' -resize " + std::to_string(w) + "x" +
                      std::to_string(h) + "! -depth 8 rgb:- 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    Bytes rgb(size_t(w) * h * 3);
    size_t n = fread(rgb.data(), 1, rgb.size(), p);
    pclose(p);
    if (n != rgb.size()) return {};
    return rgb;
}

namespace {
struct ErrorManager {
    // Must stay the first member: libjpeg keeps a pointer to pub alone, and the handlers cast it
    // back to the whole structure.
    jpeg_error_mgr pub;
    jmp_buf jump;
    int warnings = 0;
};
void OnError(j_common_ptr cinfo) {
    // libjpeg requires that error_exit does not return, and its default one ends the process.
    longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void OnMessage(j_common_ptr cinfo, int level) {
    // libjpeg gives warnings about damaged data a level of -1; levels from 0 up are trace messages
    // and are not counted.
    if (level < 0) ++reinterpret_cast<ErrorManager*>(cinfo->err)->warnings;
}

Bytes StripSegments(const Bytes& in, uint8_t marker) {
    Bytes out(in.begin(), in.begin() + 2);
    size_t p = 2;
    while (p + 4 <= in.size()) {
        uint8_t m = in[p + 1];
        // The length counts its own two bytes but not the marker's, so a length of 67 means a
        // segment of 69 bytes. The walk stops at the start of scan (0xDA), after which coded data
        // follows that has no such lengths, and the rest is copied as it is.
        size_t len = (size_t(in[p + 2]) << 8) | in[p + 3];
        if (m == 0xDA) break;
        if (m != marker) out.insert(out.end(), in.begin() + p, in.begin() + p + 2 + len);
        p += 2 + len;
    }
    out.insert(out.end(), in.begin() + p, in.end());
    return out;
}
}  // namespace

Bytes EncodeCameraFrame(const Bytes& rgb, int w, int h, const CameraFrameOptions& options) {
    Bytes out = platform::CompressCameraFrame(rgb.data(), w, h,
                                              {.quality = options.quality,
                                               .restartInterval = options.restartInterval,
                                               .comment = options.comment});
    if (options.stripDht) out = StripSegments(out, 0xC4);
    return out;
}

Bytes EncodePeerJpeg(const Bytes& rgb, int w, int h, const PeerJpegOptions& o) {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        free(mem);
        return {};
    }
    jpeg_create_compress(&cinfo);
    // Given a null pointer and size 0, libjpeg allocates and grows the buffer itself. The pointer
    // and size are final only after jpeg_finish_compress, and the buffer outlives
    // jpeg_destroy_compress, so it is freed separately.
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs the input colour space set, and resets the other parameters, so quality, sampling and
    // the rest must come after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, o.quality, TRUE);
    // Only the luma factors are set; chroma stays at 1x1. So 2 and 2 give 4:2:0, 2 and 1 give
    // 4:2:2, and 1 and 1 give 4:4:4.
    cinfo.comp_info[0].h_samp_factor = o.yh;
    cinfo.comp_info[0].v_samp_factor = o.yv;
    cinfo.optimize_coding = o.optimize ? TRUE : FALSE;
    cinfo.write_JFIF_header = o.jfif ? TRUE : FALSE;
    if (o.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + size_t(cinfo.next_scanline) * w * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(mem, mem + size);
    free(mem);
    return out;
}

Bytes DecodeBgr(const Bytes& jpeg, int* w, int* h, bool fancy, int* warnings) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.emit_message = OnMessage;
    Bytes out;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        // The fatal error counts as one more, so a failed decode never reports zero.
        if (warnings) *warnings = err.warnings + 1;
        return {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    // jpeg_read_header sets the defaults for the output, so these choices must come after it and
    // before jpeg_start_decompress, which fixes the output size read below.
    cinfo.out_color_space = JCS_EXT_BGR;
    cinfo.do_fancy_upsampling = fancy ? TRUE : FALSE;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    *w = cinfo.output_width;
    *h = cinfo.output_height;
    out.resize(size_t(*w) * *h * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + size_t(cinfo.output_scanline) * *w * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (warnings) *warnings = err.warnings;
    return out;
}

double Psnr(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    // Identical pictures would divide by zero, so they get a fixed 99. If every byte is off by
    // one, the mean square error is 1 and the result about 48.1 dB.
    if (se == 0) return 99.0;
    return 10 * std::log10(255.0 * 255.0 / (se / a.size()));
}

// Turns a top-down picture into a bottom-up one or back; doing it twice restores the input.
Bytes FlipRows(const uint8_t* data, int w, int h) {
    Bytes out(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        std::memcpy(out.data() + size_t(y) * w * 3, data + size_t(h - 1 - y) * w * 3,
                    size_t(w) * 3);
    return out;
}

}  // namespace glimpy_test
