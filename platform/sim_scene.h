// Pictures for the simulated camera: an animated test scene, or a
// directory of image files, each compressed into the frames the camera
// sends (baseline JFIF, Y 2x1 and Cb, Cr 1x1, standard Huffman tables).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class SimScene {
  public:
    SimScene(int width, int height, const std::string& source);
    // The JPEG frame with the given sequence number.
    const std::vector<uint8_t>& Frame(uint64_t sequence);

  private:
    void Render(uint64_t sequence);
    int w_, h_;
    std::vector<uint8_t> rgb_;
    std::vector<uint8_t> jpeg_;
    std::vector<std::vector<uint8_t>> files_;  // compressed frames of a directory
    uint64_t rendered_ = ~uint64_t{0};
};

// Compresses top-down RGB as the camera does.
std::vector<uint8_t> CompressCameraFrame(const uint8_t* rgb, int width, int height, int quality);

}  // namespace platform
