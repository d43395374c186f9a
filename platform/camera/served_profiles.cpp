#include "platform/camera/served_profiles.h"

namespace platform {

namespace {

constexpr ProfileSet kAll = {true, true, true, true, true, true, true};

void Add(ProfileSet* served, const ProfileSet& more) {
    for (size_t p = 0; p < served->size(); ++p) (*served)[p] = (*served)[p] || more[p];
}

// The profiles of the listed cameras the request names, as the driver would
// open them: a node that can be opened whose stream no other program holds;
// a USB camera with readable descriptors that opens, no other program
// streaming through the kernel's driver and, unless the driver may detach
// it, no kernel driver holding it.
ProfileSet Served(const CameraListing& listing, const CameraRequest& request, bool mayDetach) {
    ProfileSet served{};
    for (const CameraCandidate& c : listing.Candidates()) {
        if (!c.described || !c.unopened.empty()) continue;
        if (c.kind == CameraCandidate::Kind::kUsb &&
            ((request.byId && (c.vendor != request.vendor || c.product != request.product)) ||
             (request.byAddress && (c.bus != request.bus || c.address != request.address)) ||
             !c.frames.hasStreaming || (c.heldByKernel && !mayDetach)))
            continue;
        Add(&served, c.profiles);
    }
    return served;
}

}  // namespace

ProfileSet ServedProfiles(const CameraRequest& request) {
    // Every kind of request is answered here: a camera back end of its own
    // kind adds its case, which the compiler asks for.
    switch (request.kind) {
        case CameraRequest::kSim:
            return kAll;
        case CameraRequest::kNone:
        case CameraRequest::kInvalid:
            return {};
        case CameraRequest::kV4l2:
            return Served(CameraListing({true, request.node, false}), request, false);
        case CameraRequest::kUsb:
            return Served(CameraListing({false, "", true}), request, true);
        case CameraRequest::kAuto: {
            const CameraListing listing({true, "", true});
            if (!listing.AnyCamera()) return kAll;
            return Served(listing, request, false);
        }
    }
    return {};
}

}  // namespace platform
