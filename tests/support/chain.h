#pragma once

// Wires stages head to tail as the link does: each stage's downstream becomes the next one,
// applied at once. chain(source, buffer, decoder, last).
#include "link/stage.h"

namespace orvane::test_support {

template <typename Next, typename... Rest> void chain(LinkedStage& from, Next& to, Rest&... rest) {
    from.setDownstream(&to);
    from.applyPendingDownstream();
    if constexpr (sizeof...(rest) > 0)
        chain(to, rest...);
}

} // namespace orvane::test_support
