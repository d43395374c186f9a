// Frames as the camera compresses them: baseline JFIF, Y sampled 2x1 and Cb,
// Cr 1x1, the standard Huffman tables, one table per DQT segment. Made with
// libjpeg; the simulated camera sends them and the tests use them as the
// decoder's input.
#pragma once
#include <cstdint>
#include <vector>

namespace platform {

struct CameraJpegOptions {
    int quality = 85;
    int restartInterval = 0;  // MCUs; 0 for none
    bool comment = false;     // a COM segment after APP0
    bool fastDct = false;     // libjpeg's fast integer forward DCT
};

// Compresses top-down RGB of width x height; empty if libjpeg fails.
std::vector<uint8_t> CompressCameraFrame(const uint8_t* rgb, int width, int height,
                                         const CameraJpegOptions& options);

}  // namespace platform
