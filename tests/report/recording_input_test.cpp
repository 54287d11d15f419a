// Recordings decoded for a report: the samples `orvane decode` numbers, the raw components, the
// frame clock, the settling, and a sensor that starts again.
#include "report/recording_input.h"
#include "sensor/fir_coefficients.h"
#include "tests/support/scratch.h"
#include "tests/support/wire_frame.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace orvane::report {
namespace {

using namespace orvane::test_support;

std::string writeRecording(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = scratchDir() + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(RecordingInputTest, SamplesCarryTheFrameClockAndTheRawComponents) {
    std::vector<std::uint8_t> bytes = {'e'};
    appendWireFrame(bytes, ';', 0, 1000, 0);
    for (int i = 0; i < 200; ++i) {
        if (i == 100)
            appendWireFrame(bytes, ':', 0, 3000, 0); // outside the gate: a frame, not a sample
        appendWireFrame(bytes, ':', i % 7 - 3, 1000, 20);
    }
    bytes.push_back('e'); // the program came back and started the sensor again
    appendWireFrame(bytes, ';', 0, 1000, 0);
    for (int i = 0; i < 10; ++i)
        appendWireFrame(bytes, ':', 0, 1000, 0);
    const std::string path = writeRecording("clock.bin", bytes);

    std::vector<RecordedSample> samples;
    std::vector<std::size_t> restarts;
    RecordingCallbacks callbacks;
    callbacks.sample = [&](const RecordedSample& s) { samples.push_back(s); };
    callbacks.restart = [&] { restarts.push_back(samples.size()); };
    std::string error;
    ASSERT_TRUE(decodeRecording(path, 25.0, callbacks, error)) << error;

    ASSERT_EQ(samples.size(), 210u);
    EXPECT_EQ(restarts, std::vector<std::size_t>{200});
    for (std::size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        const RecordedSample& s = samples[i];
        EXPECT_EQ(s.sample, i + 1);
        // The refused frame takes its period: later samples are one frame later.
        const double frame = static_cast<double>(i) + (i >= 100 ? 1 : 0);
        EXPECT_DOUBLE_EQ(s.time, frame / 25.0);
        EXPECT_EQ(s.trusted, s.sample >= firSettledSampleCount());
        if (i < 200) {
            EXPECT_FLOAT_EQ(s.raw[0], static_cast<float>((static_cast<int>(i) % 7 - 3) * 0.001f));
            EXPECT_FLOAT_EQ(s.raw[1], 1.0f);
            EXPECT_FLOAT_EQ(s.raw[2], static_cast<float>(20 * 0.001f));
        }
    }
    // Settled on a sensor leaning 0.02 g toward +c2: Y^ about atan(0.02) in degrees.
    EXPECT_NEAR(samples[150].y, 1.1458, 0.01);
    EXPECT_NEAR(samples[150].total, 1.1458, 0.02);
}

TEST(RecordingInputTest, AFileThatCannotBeReadIsOneLine) {
    std::string error;
    EXPECT_FALSE(decodeRecording(scratchDir() + "none.bin", 50, {}, error));
    EXPECT_NE(error.find("none.bin: No such file or directory"), std::string::npos) << error;
    EXPECT_FALSE(decodeRecording(scratchDir(), 50, {}, error));
    EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
}

} // namespace
} // namespace orvane::report
