/*
 * Turns a "key=value,..." text into SimOptions by splitting it at commas, then each item at its
 * first '=', and checking each key's value against that option's range. Options that depend on one
 * another are checked together once the whole list is read. Everything is built in a local copy
 * that is assigned to `options` only when every check has passed, so a failed parse leaves the
 * caller's options as they were.
 */
#include "sim/sim_options.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace orvane::sim {
namespace {

// Succeeds only when from_chars takes the whole text and the result is finite: "1.5x" fails on the
// leftover "x", and "inf" parses but fails isfinite.
bool parseNumber(std::string_view text, double& value) {
    if (text.empty())
        return false;
    const char* const end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

// The same whole-text rule for integers; a minus sign fails, and so does a value above 2^64-1,
// which from_chars reports as out of range.
bool parseUnsigned(std::string_view text, std::uint64_t& value) {
    if (text.empty())
        return false;
    const char* const end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

std::string quoted(std::string_view text) {
    std::string q = "\"";
    q.append(text);
    q += '"';
    return q;
}

} // namespace

bool parseSimOptions(std::string_view text, SimOptions& options, std::string& error) {
    SimOptions parsed;
    // Items are cut from the front one at a time. Empty items, from ",," or a trailing comma, are
    // skipped, so "x=1,,y=2," sets two options.
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (item.empty())
            continue;

        // Only the first '=' splits, so "seed=1=2" has the value "1=2" and is refused as
        // malformed.
        const std::size_t eq = item.find('=');
        const std::string_view key = item.substr(0, eq);
        const bool hasValue = eq != std::string_view::npos;
        const std::string_view value = hasValue ? item.substr(eq + 1) : std::string_view();

        if (key == "silent" || key == "noref") {
            if (hasValue) {
                error = "sim option " + quoted(item) + ": " + std::string(key) + " takes no value";
                return false;
            }
            (key == "silent" ? parsed.silent : parsed.noref) = true;
            continue;
        }

        double number = 0.0;
        // Returns false, so `return malformed(...)` both writes the message and ends the parse.
        auto malformed = [&](std::string_view expected) {
            error = "sim option " + quoted(item) + ": malformed value, expected " +
                    std::string(expected);
            return false;
        };
        // A key given twice keeps its last value, since each item simply overwrites the field.
        if (key == "seed") {
            std::uint64_t seed = 0;
            if (!parseUnsigned(value, seed))
                return malformed("an unsigned integer");
            parsed.seed = seed;
        } else if (key == "x" || key == "y") {
            // A lean of 90 degrees or more has no gravity direction along (-tan x, 1, tan y).
            if (!parseNumber(value, number) || std::fabs(number) >= 90.0)
                return malformed("degrees between -90 and 90");
            (key == "x" ? parsed.leanX : parsed.leanY) = number;
        } else if (key == "noise" || key == "sway") {
            if (!parseNumber(value, number) || number < 0.0)
                return malformed("a number of at least 0");
            (key == "noise" ? parsed.noise : parsed.sway) = number;
        } else if (key == "period") {
            if (!parseNumber(value, number) || number <= 0.0 || number > kMaxSeconds)
                return malformed("seconds above 0 and at most 1e6");
            parsed.period = number;
        } else if (key == "mode") {
            // Checked against the rate once every option is read.
            if (!parseNumber(value, number) || number <= 0.0)
                return malformed("hertz above 0 and below half the rate");
            // The rate may come later in the text, so "mode=30,rate=50" is only refused at the
            // end, once the rate is known (30 is not below 25).
            parsed.mode = number;
        } else if (key == "damping") {
            // At critical damping or above there is no resonance left to see.
            if (!parseNumber(value, number) || number <= 0.0 || number >= 1.0)
                return malformed("a ratio of critical damping above 0 and below 1");
            parsed.damping = number;
        } else if (key == "wind") {
            if (!parseNumber(value, number) || number < 0.0 || number > kMaxWind)
                return malformed("degrees from 0 to 10");
            parsed.wind = number;
        } else if (key == "rate") {
            // Above 10 kHz the frames would not fit a serial line at any usual baud rate.
            if (!parseNumber(value, number) || number < kMinRate || number > kMaxRate)
                return malformed("frames per second from 0.001 to 10000");
            parsed.rate = number;
        } else if (key == "corrupt" || key == "drop" || key == "garbage") {
            if (!parseNumber(value, number) || number < 0.0 || number > 1.0)
                return malformed("a fraction from 0 to 1");
            (key == "corrupt" ? parsed.corrupt
             : key == "drop"  ? parsed.drop
                              : parsed.garbage) = number;
        } else if (key == "unplug" || key == "replug") {
            if (!parseNumber(value, number) || number < 0.0 || number > kMaxSeconds)
                return malformed("seconds from 0 to 1e6");
            (key == "unplug" ? parsed.unplugAfter : parsed.replugAfter) = number;
        } else {
            error = "sim option " + quoted(key) +
                    " is unknown; known options: " + std::string(kSimOptionKeys);
            return false;
        }
    }
    // These tests look at whether the optionals are set, not at their values, so
    // "unplug=0,replug=0" passes.
    if (parsed.replugAfter && !parsed.unplugAfter) {
        error = "sim option \"replug\": needs unplug (the cable comes back after it was pulled)";
        return false;
    }
    // The comparison is strict: mode=25 at rate=50 is refused, because 25 < 25 is false.
    if (parsed.mode && !(*parsed.mode < parsed.rate / 2.0)) {
        // Above half the frame rate the frames could not show the mode at all.
        char message[128];
        std::snprintf(message, sizeof message,
                      "sim option \"mode=%g\": expected hertz above 0 and below half the rate "
                      "(%g)",
                      *parsed.mode, parsed.rate / 2.0);
        error = message;
        return false;
    }
    // Only a wind above 0 needs a mode; "wind=0" without a mode is accepted.
    if (parsed.wind > 0.0 && !parsed.mode) {
        error = "sim option \"wind\": needs mode (the wind sways the tower at its first mode)";
        return false;
    }
    options = parsed;
    return true;
}

} // namespace orvane::sim
