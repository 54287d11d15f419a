#pragma once

// The last stage of a receive chain in tests: keeps every block put to it (and all their bytes in
// order), counts puts, resets and upstream changes, and reports a complete reply upstream
// (signalDone 1) when `completes` says so. onPut runs after each block is kept.
#include "link/stage.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace orvane::test_support {

class RecordingStage : public LinkedStage {
public:
    void put(const ByteBuffer& block) override {
        blocks.emplace_back(block.data, block.data + block.length);
        received.insert(received.end(), block.data, block.data + block.length);
        ++puts;
        if (onPut)
            onPut();
        if (completes && completes(block))
            static_cast<Stage&>(*this).signalDone(1);
    }
    bool reset() override {
        ++resets;
        return resetAnswer;
    }
    bool deleteOnDetach() override { return false; }
    void setUpstream(LinkedStage* stage) override {
        ++upstreamChanges;
        LinkedStage::setUpstream(stage);
    }
    // Completion climbs to the head, as in the program's stages.
    void signalDone(std::int32_t value) override {
        if (upstream)
            upstream->signalDone(value);
    }

    std::function<bool(const ByteBuffer&)> completes;
    std::function<void()> onPut;
    bool resetAnswer = true;
    std::vector<std::vector<std::uint8_t>> blocks;
    std::vector<std::uint8_t> received;
    int puts = 0;
    int resets = 0;
    int upstreamChanges = 0;
};

} // namespace orvane::test_support
