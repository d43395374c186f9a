// A UVC camera emulated at the usbfs level for tests through the real
// libusb: a umockdev test bed with the camera's device node and sysfs
// descriptors, and an ioctl handler that answers the usbfs requests. The
// camera's control behaviour is the simulated camera's (its requests are
// renumbered to the simulated camera's numbers and back), and its
// isochronous packets come from the simulated camera's packet source.
// Several may be attached at once (each at its own bus address). The process
// must run with umockdev's preload library.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace glimpy_test {

struct EmulatedFrame {
    uint8_t index;
    uint16_t width, height;
    std::vector<uint32_t> intervals;  // 100 ns units; none: the descriptor gives only its default
    uint32_t defaultInterval = 0;     // dwDefaultFrameInterval; 0: the first interval (or 15 fps)
};

struct EmulatedCameraLayout {
    uint16_t vendor = 0x04F2, product = 0xB083;
    std::string manufacturer = "Chicony Electronics Co., Ltd.";
    std::string productName = "Integrated Camera";
    uint8_t bus = 1, address = 7;
    uint8_t controlInterface = 0, streamingInterface = 1;
    bool uncompressedFirst = true;  // a YUY2 format before the Motion-JPEG one
    bool mjpeg = true;              // the Motion-JPEG format and its frames
    uint8_t mjpegFormatIndex = 2;
    std::vector<EmulatedFrame> frames;
    std::vector<uint16_t> alternates;  // wMaxPacketSize of alternate settings 1, 2, ...
    uint32_t payloadAnswer = 0;     // dwMaxPayloadTransferSize answered, 0: the simulated camera's
    uint16_t uvcVersion = 0x0100;   // bcdUVC: the probe and commit length it insists on
    bool kernelDriverBound = true;  // uvcvideo bound to the video interfaces
    bool kernelStreaming =
        false;  // uvcvideo streams to another program (sysfs: alternate setting 1)
    std::vector<uint8_t> configuration;  // used as it stands when not empty
    // The camera terminal's and processing unit's ids (0: neither), whose
    // controls the camera answers (tests/support/emulated_usb_controls.h).
    uint8_t cameraTerminalId = 1, processingUnitId = 2;

    // The camera of the profile table, and one that numbers everything else.
    static EmulatedCameraLayout Chicony();
    static EmulatedCameraLayout Renumbered();
};

// The device's directory below /sys, "/devices/pci0000:00/0000:00:14.0/usb1/1-7";
// its interfaces are the subdirectories "1-7:1.N".
std::string SysfsPathOf(const EmulatedCameraLayout& layout);

// The configuration descriptor a layout shows, and the device descriptor
// followed by it, as sysfs holds them.
std::vector<uint8_t> ConfigurationOf(const EmulatedCameraLayout& layout);
std::vector<uint8_t> DescriptorsOf(const EmulatedCameraLayout& layout);

struct EmulatedFaults {
    double packetErrorPercent = 0;  // packets completed with -EXDEV
    double overflowPercent = 0;     // packets completed with -EOVERFLOW
    double lostUrbPercent = 0;      // URBs whose packets all failed
    double errorBitPercent = 0;     // packets with the UVC error bit (the packet source's fault)
    // Packets completed with -EPROTO whose bytes arrive all the same, their
    // presentation time made kFailedPacketPts: the driver must drop them.
    double failedWithDataPercent = 0;
    int failSubmitAfter = -1;  // isochronous submits after this many fail with ENOMEM
    int submitDelayMs = 0;  // each isochronous submit of a start (not a resubmit) takes this long
    bool unplugAtStream = false;    // gone at the first isochronous submit
    bool garbageProbe = false;      // the probe query answers noise
    int shortProbeAnswer = 0;       // the probe query answers only this many bytes (0: all)
    bool silentProbeQuery = false;  // the probe query is never answered
    std::string logPath;            // claims and kernel driver changes, a line each
    double speed = 1.0;             // 1 is real time
    std::string source = "scene";   // the packet source's pictures
};

struct EmulatedStats {
    int isoSubmitted = 0, isoReaped = 0, discarded = 0, inFlight = 0, maxInFlight = 0;
    int claimed = 0;           // interfaces claimed now
    bool driverBound[2] = {};  // uvcvideo on the control and streaming interfaces
    int alternate = 0;
    uint8_t committedFrame = 0;  // the frame index of the last commit (the camera's numbering)
    uint32_t committedInterval = 0;
    std::vector<uint8_t> committedTail;  // a commit's bytes past the first 26
    uint64_t framesStarted = 0;
    int64_t streamStartNs = 0;    // steady clock: the start of microframe 0
    uint64_t requests = 0;        // usbfs requests answered
    uint64_t failedWithData = 0;  // packets of the failedWithDataPercent fault sent
    int freshSubmits =
        0;  // isochronous submits of a start (after the interface is set or a stop), not resubmits
    std::string refusal;  // the last request the camera stalled, and why
};

inline constexpr uint32_t kFailedPacketPts = 0xFA11ED00;

class EmulatedUsbCamera {
  public:
    EmulatedUsbCamera(const EmulatedCameraLayout& layout, const EmulatedFaults& faults = {});
    ~EmulatedUsbCamera();
    // From now on every request fails with ENODEV, as for an unplugged camera.
    void Unplug();
    void SetSubmitDelay(int ms);  // as EmulatedFaults::submitDelayMs, from now on
    EmulatedStats Stats();
    // A camera terminal's (terminal) or processing unit's control by
    // selector, -1 for none.
    int32_t ControlValue(bool terminal, uint8_t selector);

    struct State;

  private:
    std::unique_ptr<State> s_;
};

// Whether umockdev's preload library is in the process.
bool UnderUmockdev();

// For a whole program run on the emulated camera: the profile's camera,
// with its pictures from GLIMPY_SIM_SOURCE and its log at
// GLIMPY_EMULATED_LOG, started with SIGINT, SIGTERM, SIGHUP and SIGQUIT
// blocked so that the emulation's own threads never take them (the driver's
// handler asks them to give the camera back). Never destroyed: the program
// ends the process itself.
void StartProcessEmulatedCamera();

}  // namespace glimpy_test
