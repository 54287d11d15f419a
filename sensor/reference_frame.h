#pragma once

#include "link/byte_buffer.h"

namespace orvane {

// What a block is to the loop, as far as the reference goes. The sensor answers every "c" with a
// ';' frame of its stored attitude: the first one (with a direction) becomes the reference; one
// of (0, 0, 0) has no direction and is refused, so "c" is asked again; and once the reference is
// taken, a ';' frame answers the "c" of a reconnect's start-up exchange. That reply confirms the
// exchange and is not a measurement: it is the sensor's stored attitude, not the lean now.
enum class ReferenceFrame {
    None,     // not a ';' frame
    First,    // becomes the reference
    Refused,  // (0, 0, 0) before the reference is taken
    Repeated, // a reply once the reference is taken
};

ReferenceFrame classifyReference(const ByteBuffer& block, bool referenceTaken);

// Whether the loop keeps the block from the estimator (a refused or repeated reference): what a
// decoder of a recording skips too, to count the samples the loop counted.
inline bool keptFromEstimator(const ByteBuffer& block, bool referenceTaken) {
    const ReferenceFrame kind = classifyReference(block, referenceTaken);
    return kind == ReferenceFrame::Refused || kind == ReferenceFrame::Repeated;
}

} // namespace orvane
