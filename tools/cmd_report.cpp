// `orvane report`: runs orvane-report, the program that draws reports. It links Qt, which the
// headless companion does not: orvane-report comes with the viewer's package.

#include "tools/subcommand.h"

#include <cstdio>

#ifndef _WIN32
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>
#endif

namespace orvane::tools {
namespace {

constexpr const char* kProgram = "orvane-report";

#ifdef _WIN32

int runReport(std::span<char* const>) {
    std::fputs("orvane report: reports are made on Linux only\n", stderr);
    return kExitUsage;
}

#else

// The directory of the running program, from /proc/self/exe; empty when unknown.
std::string ownDirectory() {
    std::vector<char> path(4096);
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size())
        return {};
    const std::string self(path.data(), static_cast<std::size_t>(n));
    const std::size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string() : self.substr(0, slash);
}

int runReport(std::span<char* const> args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kProgram));
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    std::fflush(stdout);
    // Beside this program first, as installed and in a build tree; then on PATH.
    const std::string dir = ownDirectory();
    if (!dir.empty()) {
        const std::string beside = dir + "/" + kProgram;
        if (access(beside.c_str(), X_OK) == 0)
            execv(beside.c_str(), argv.data());
    }
    execvp(kProgram, argv.data());
    if (errno == ENOENT) {
        std::fputs("orvane report: orvane-report is not installed; `orvane report` comes with "
                   "the orvane-viewer package\n",
                   stderr);
        return kExitFailure;
    }
    std::fprintf(stderr, "orvane report: cannot run %s: %s\n", kProgram, std::strerror(errno));
    return kExitFailure;
}

#endif

const SubcommandRegistration registration(
    {"report", "make a PDF report of a CSV or a recording (runs orvane-report)", runReport});

} // namespace
} // namespace orvane::tools
