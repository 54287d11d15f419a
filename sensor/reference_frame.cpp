/*
 * Sorts a block by whether it is a ';' frame and whether a reference is already held.
 */
#include "sensor/reference_frame.h"

#include "sensor/frame_decoder.h"

#include <algorithm>

namespace orvane {

ReferenceFrame classifyReference(const ByteBuffer& block, bool referenceTaken) {
    if (block.length < static_cast<std::uint32_t>(kFrameSize) || block.data[0] != kReferenceType)
        return ReferenceFrame::None;
    if (referenceTaken)
        return ReferenceFrame::Repeated;
    // All six bytes after the type being zero means (0, 0, 0).
    if (std::all_of(block.data + 1, block.data + 7, [](std::uint8_t b) { return b == 0; }))
        return ReferenceFrame::Refused;
    return ReferenceFrame::First;
}

} // namespace orvane
