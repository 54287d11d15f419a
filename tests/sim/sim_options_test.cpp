// Parsing of the simulated sensor's options.
#include "sim/sim_options.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::sim {
namespace {

TEST(SimOptionsTest, EmptyTextGivesTheDefaults) {
    // The rate is set away from its default so that the check below shows an empty text resets
    // every field, not only the keys it names.
    SimOptions options;
    options.rate = 1; // overwritten
    std::string error;
    ASSERT_TRUE(parseSimOptions("", options, error));
    EXPECT_EQ(options.leanX, 0.0);
    EXPECT_EQ(options.leanY, 0.0);
    EXPECT_EQ(options.noise, 0.001);
    EXPECT_EQ(options.rate, 50.0);
    EXPECT_EQ(options.sway, 0.0);
    EXPECT_FALSE(options.silent);
    EXPECT_FALSE(options.noref);
    EXPECT_FALSE(options.unplugAfter);
    // seed, mode and unplugAfter all test false when no key sets them.
    EXPECT_FALSE(options.seed);
    EXPECT_FALSE(options.mode);
    EXPECT_EQ(options.damping, 0.02);
    EXPECT_EQ(options.wind, 0.0);
}

TEST(SimOptionsTest, EveryKeyIsRead) {
    SimOptions o;
    std::string error;
    // Keys are separated by commas; most take =value, while silent and noref stand alone.
    ASSERT_TRUE(parseSimOptions("x=2.5,y=-1,noise=0,sway=3,period=4.5,rate=200,corrupt=0.1,"
                                "drop=0.2,garbage=1,silent,noref,unplug=7,seed=42",
                                o, error))
        << error;
    EXPECT_EQ(o.leanX, 2.5);
    EXPECT_EQ(o.leanY, -1.0);
    EXPECT_EQ(o.noise, 0.0);
    EXPECT_EQ(o.sway, 3.0);
    EXPECT_EQ(o.period, 4.5);
    EXPECT_EQ(o.rate, 200.0);
    EXPECT_EQ(o.corrupt, 0.1);
    EXPECT_EQ(o.drop, 0.2);
    EXPECT_EQ(o.garbage, 1.0);
    EXPECT_TRUE(o.silent);
    EXPECT_TRUE(o.noref);
    EXPECT_EQ(o.unplugAfter, 7.0);
    EXPECT_EQ(o.seed, 42u);

    // The same o is parsed again with a second text. Mode 1.3 is below 5, half of rate 10, so it
    // is accepted.
    ASSERT_TRUE(parseSimOptions("mode=1.3,damping=0.05,wind=0.2,rate=10", o, error)) << error;
    EXPECT_EQ(o.mode, 1.3);
    EXPECT_EQ(o.damping, 0.05);
    EXPECT_EQ(o.wind, 0.2);
    // The rate may come after the mode; the limit is half of it.
    ASSERT_TRUE(parseSimOptions("mode=4.99,rate=10", o, error)) << error;
}

TEST(SimOptionsTest, BadOptionsAreNamedAndChangeNothing) {
    struct Case {
        const char* text;
        const char* named; // what the one-line message must contain
    };
    // Each bad text must fail with one line that quotes the offending key=value. Where the fault
    // is a key lacking the key it depends on (replug without unplug, wind without mode), the line
    // quotes just the key.
    const Case cases[] = {
        {"colour=red", "\"colour\""},
        {"x=1,bogus", "\"bogus\""},
        {"rate=fast", "\"rate=fast\""},
        {"rate=0", "\"rate=0\""},
        {"rate=", "\"rate=\""},
        {"x=90", "\"x=90\""},
        {"y=-95", "\"y=-95\""},
        {"noise=-0.1", "\"noise=-0.1\""},
        {"corrupt=1.5", "\"corrupt=1.5\""},
        {"drop=0.5x", "\"drop=0.5x\""},
        {"period=0", "\"period=0\""},
        {"unplug=-1", "\"unplug=-1\""},
        {"unplug=1e10", "\"unplug=1e10\""}, // beyond the model's nanoseconds
        {"unplug=inf", "\"unplug=inf\""},
        {"unplug=2,replug=-1", "\"replug=-1\""},
        {"unplug=2,replug=1e7", "\"replug=1e7\""},
        {"replug=2", "\"replug\""}, // nothing to come back from
        {"period=1e300", "\"period=1e300\""},
        {"rate=1e-9", "\"rate=1e-9\""}, // one frame in 30 years: its tick would overflow
        {"rate=1e5", "\"rate=1e5\""},
        {"seed=-3", "\"seed=-3\""},
        {"x", "\"x\""},
        {"silent=1", "\"silent=1\""},
        {"x=nan", "\"x=nan\""},
        {"mode=0", "\"mode=0\""},
        {"mode=-1", "\"mode=-1\""},
        {"mode=25", "\"mode=25\""}, // half the default rate: no longer seen by the frames
        {"mode=5,rate=10", "\"mode=5\""},
        {"rate=2,mode=1.3", "\"mode=1.3\""},
        {"mode=1Hz", "\"mode=1Hz\""},
        {"mode=1,damping=0", "\"damping=0\""},
        {"mode=1,damping=1", "\"damping=1\""},
        {"mode=1,damping=-0.1", "\"damping=-0.1\""},
        {"mode=1,wind=-0.1", "\"wind=-0.1\""},
        {"mode=1,wind=11", "\"wind=11\""},
        {"mode=1,wind=inf", "\"wind=inf\""},
        {"wind=0.1", "\"wind\""}, // a sway needs the mode it sways at
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SimOptions options;
        // This non-default rate must survive every failure. For example, in mode=5,rate=10 the
        // rate key is valid, yet it is still not applied, because the text as a whole is refused.
        options.rate = 123;
        std::string error;
        // The mode limit does not depend on key order. mode=25 fails at the default rate 50,
        // mode=5 fails at rate 10, and mode=1.3 fails after rate=2, since none is below half its
        // rate.
        EXPECT_FALSE(parseSimOptions(c.text, options, error));
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_EQ(options.rate, 123.0);
    }
}

} // namespace
} // namespace orvane::sim
