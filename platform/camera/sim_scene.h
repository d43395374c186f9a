// Pictures for the simulated camera: an animated test scene, or a
// directory of image files, each compressed into the frames the camera
// sends (baseline JFIF, Y 2x1 and Cb, Cr 1x1, standard Huffman tables).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class SimControls;

// The scene is rendered and compressed one frame ahead on a thread of its
// own, so that the stream never waits for a picture.
class SimScene {
  public:
    // controls (null: none): the camera's brightness, contrast and
    // saturation, applied to each picture of the test scene.
    SimScene(int width, int height, const std::string& source,
             const SimControls* controls = nullptr);
    ~SimScene();
    // The JPEG frame with the given sequence number; valid until the next call.
    const std::vector<uint8_t>& Frame(uint64_t sequence);

  private:
    void Render(uint64_t sequence, std::vector<uint8_t>* jpeg);
    void RenderPicture(uint64_t sequence, std::vector<uint8_t>& rgb);
    void Ahead();
    int w_, h_;
    const SimControls* controls_;
    std::vector<std::vector<uint8_t>> files_;  // compressed frames of a directory
    std::vector<uint8_t> current_;
    std::vector<uint8_t> next_;
    uint64_t nextSequence_ = 0;
    bool nextReady_ = false;
    bool stop_ = false;
    std::mutex m_;
    std::condition_variable cv_;
    std::thread worker_;
};

}  // namespace platform
