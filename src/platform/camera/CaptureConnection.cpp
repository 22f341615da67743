/*
 * Ties one input's port to one output and works out, per call, whether its video is mirrored.
 */
#include "platform/camera/CaptureConnection.h"

namespace kestrel {

CaptureConnection::CaptureConnection(std::shared_ptr<CaptureDeviceInput> input, MediaType mediaType,
                                     std::shared_ptr<CaptureOutput> output)
    : input_(std::move(input))
    , mediaType_(mediaType)
    , output_(std::move(output))
{
}

bool CaptureConnection::isVideoMirrored() const
{
    if (mediaType_ != MediaType::video)
        return false;
    // The camera's position is consulted on each call and mirrored_ is left alone, so an earlier
    // manual choice applies again once automatic adjustment is off.
    if (automaticMirroring_)
        return input_ && input_->camera() && input_->camera()->position() == CameraPosition::front;
    return mirrored_;
}

bool CaptureConnection::setVideoMirrored(bool mirrored)
{
    if (!isVideoMirroringSupported() || automaticMirroring_)
        return false;
    mirrored_ = mirrored;
    return true;
}

} // namespace kestrel
