// The independent peer for the codec tests: libjpeg-turbo, and pictures
// from Debian's gnome-backgrounds scaled by ImageMagick.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace glimpy_test {

using Bytes = std::vector<uint8_t>;

// Pictures shipped by gnome-backgrounds (webp), to be scaled to a size.
std::vector<std::string> PicturePaths();
// Top-down RGB of the picture at w x h, or empty when it cannot be loaded.
Bytes LoadRgb(const std::string& path, int w, int h);

struct CameraFrameOptions {
    int quality = 85;
    int restartInterval = 0;  // MCUs; 0 for none
    bool comment = false;     // a COM segment after APP0
    bool stripDht = false;    // drop the DHT segments
};
// A baseline JFIF frame as the camera sends it: Y 2x1, Cb and Cr 1x1,
// standard Huffman tables, one table per DQT segment.
Bytes EncodeCameraFrame(const Bytes& rgb, int w, int h, const CameraFrameOptions& options = {});
// A JPEG file as other encoders make them, by libjpeg-turbo: any sampling
// of Y (Cb and Cr 1x1), the encoder's own Huffman tables, progressive.
struct PeerJpegOptions {
    int quality = 85;
    int yh = 2, yv = 1;  // Y's sampling factors: 2x1 4:2:2, 2x2 4:2:0, 1x1 4:4:4
    bool optimize = false;
    bool progressive = false;
    bool jfif = true;  // the JFIF APP0
};
Bytes EncodePeerJpeg(const Bytes& rgb, int w, int h, const PeerJpegOptions& options);
// libjpeg-turbo's decode into top-down BGR; plain chroma upsampling when
// `fancy` is false. Sets *warnings to the number of warnings raised.
Bytes DecodeBgr(const Bytes& jpeg, int* w, int* h, bool fancy = false, int* warnings = nullptr);

double Psnr(const Bytes& a, const Bytes& b);
// Bottom-up rows (the picture buffer's order) to top-down.
Bytes FlipRows(const uint8_t* data, int w, int h);

}  // namespace glimpy_test
