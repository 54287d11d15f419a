// The acquisition pipeline in process, on the simulated sensor: what it opens, creates and leaves.
#include "app/acquisition.h"
#include "app/tower_monitor.h"
#include "sensor/frame_decoder.h"
#include "sensor/reference_frame.h"
#include "sensor/tilt_estimator.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test_support::readFile;
using test_support::scratchDir;

// The samples a decoder of the whole recording counts, by the loop's rules.
std::uint32_t samplesIn(const std::string& bytes) {
    struct Counter : TiltEstimator {
        void put(const ByteBuffer& block) override {
            if (!keptFromEstimator(block, referenceTaken))
                TiltEstimator::put(block);
        }
    } counter;
    FrameDecoder decoder;
    decoder.setDownstream(&counter);
    decoder.put(ByteBuffer(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           static_cast<std::uint32_t>(bytes.size())));
    return counter.sampleCount;
}

// The choice reaches the link as a value: the environment is neither read nor changed, so no
// thread can race a setenv (libmosquitto's name lookups read the environment).
TEST(Acquisition, TheDeviceChoiceIsAValueNotAnEnvironmentVariable) {
    ::setenv("ORVANE_DEVICE", "tty:/nonexistent/orvane-acquisition-test", 1);
    RunControl control;
    FrameDecoder decoder;
    TowerMonitor monitor;
    Acquisition acquisition(decoder, monitor, control);
    AcquisitionOptions options;
    options.device = "sim:rate=200";
    std::string error;
    ASSERT_EQ(acquisition.open(options, Acquisition::Program::Window, error),
              Acquisition::Opened::Ok)
        << error;
    EXPECT_STREQ(std::getenv("ORVANE_DEVICE"), "tty:/nonexistent/orvane-acquisition-test");
    acquisition.close();
    ::unsetenv("ORVANE_DEVICE");
}

// One output failing ends the run in order: the other output still gets every byte the loop
// took, up to the end. The CSV goes to a fifo whose reader goes away after the first rows, as a
// disk fills up mid-run.
TEST(Acquisition, AFailingOutputEndsTheRunAndTheOtherOutputKeepsEveryByte) {
    std::signal(SIGPIPE, SIG_IGN); // as the programs do: a write then fails with EPIPE
    const std::string recording = scratchDir() + "acquisition.bin";
    const std::string fifo = scratchDir() + "acquisition.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    RunControl control;
    FrameDecoder decoder;
    TowerMonitor monitor;
    Acquisition acquisition(decoder, monitor, control);
    AcquisitionOptions options;
    options.device = "sim:x=1,rate=200";
    options.log = fifo;
    options.record = recording;
    options.force = true;
    std::string error;
    ASSERT_EQ(acquisition.open(options, Acquisition::Program::Window, error),
              Acquisition::Opened::Ok)
        << error;
    monitor.dialog = &acquisition.outputs();
    monitor.setHeadlessPicture(TowerMonitor::kViewerPictureWidth,
                               TowerMonitor::kViewerPictureHeight);
    monitor.selectWideView();
    ASSERT_TRUE(monitor.start());
    // Read until two rows have come (after the header), then go away.
    std::string read;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::count(read.begin(), read.end(), '\n') < 3 &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{reader, POLLIN, 0};
        ::poll(&p, 1, 100);
        char buffer[256];
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        if (n > 0)
            read.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_GE(std::count(read.begin(), read.end(), '\n'), 3) << read;
    ::close(reader);
    EXPECT_EQ(control.waitFor(30s), RunControl::Ending::Failed);
    monitor.stop();
    acquisition.close();
    const auto failures = control.failures();
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures[0], "cannot write " + fifo + ": Broken pipe");
    EXPECT_GT(monitor.sampleCount, TowerMonitor::settledSampleCount());
    EXPECT_EQ(samplesIn(readFile(recording)), monitor.sampleCount);
}

// Without a sensor nothing is created; a file there already is refused before the device opens.
TEST(Acquisition, FilesAreCreatedOnlyOnceTheSensorHasOpened) {
    const std::string record = scratchDir() + "none.bin", log = scratchDir() + "none.csv";
    RunControl control;
    FrameDecoder decoder;
    TowerMonitor monitor;
    AcquisitionOptions options;
    options.device = "tty:/nonexistent/orvane-acquisition-test";
    options.record = record;
    options.log = log;
    std::string error;
    {
        Acquisition acquisition(decoder, monitor, control);
        EXPECT_EQ(acquisition.open(options, Acquisition::Program::Headless, error),
                  Acquisition::Opened::NoSensor);
    }
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_FALSE(std::filesystem::exists(log));

    // A log that cannot be created once the sensor is open takes the new recording with it.
    options.device = "sim";
    options.log = scratchDir() + "no/such/dir.csv";
    {
        Acquisition acquisition(decoder, monitor, control);
        EXPECT_EQ(acquisition.open(options, Acquisition::Program::Headless, error),
                  Acquisition::Opened::Failed);
        EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    }
    EXPECT_FALSE(std::filesystem::exists(record));
}

} // namespace
} // namespace orvane
