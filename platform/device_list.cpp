// The serial ttys `orvane devices` lists (the FTDI bridges are listed in device_ftdi.cpp).
#include "platform/device_list.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>
#include <tuple>

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

bool isSerialNode(std::string_view name) {
    return name.starts_with("ttyUSB") || name.starts_with("ttyACM");
}

// ttyUSB2 before ttyUSB10: the name without its trailing digits, then their value.
bool nodeBefore(const std::string& a, const std::string& b) {
    const auto split = [](const std::string& s) {
        std::size_t digits = s.size();
        while (digits > 0 && s[digits - 1] >= '0' && s[digits - 1] <= '9')
            --digits;
        const std::string number = s.substr(digits);
        return std::make_tuple(s.substr(0, digits), number.size(), number);
    };
    return split(a) < split(b);
}

// The path without symbolic links, so that a node and a link to it compare equal.
std::string resolved(const fs::path& path) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    return ec ? path.string() : real.string();
}

} // namespace

std::vector<SerialTtyInfo> listSerialTtys(const std::string& dev) {
    std::map<std::string, std::vector<std::string>> found; // node -> its by-id names
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dev, ec)) {
        if (isSerialNode(entry.path().filename().string()) && !entry.is_directory(ec))
            found[resolved(entry.path())];
    }
    const fs::path byId = fs::path(dev) / "serial" / "by-id";
    for (const auto& entry : fs::directory_iterator(byId, ec)) {
        if (!entry.is_symlink(ec))
            continue;
        // udev's links are relative ("../../ttyUSB0"); a dangling one names nothing to open.
        const fs::path target = fs::canonical(entry.path(), ec);
        if (ec) {
            ec.clear();
            continue;
        }
        found[target.string()].push_back(entry.path().string());
    }
    std::vector<SerialTtyInfo> ttys;
    for (auto& [node, names] : found) {
        std::sort(names.begin(), names.end());
        ttys.push_back({node, std::move(names)});
    }
    std::sort(ttys.begin(), ttys.end(), [](const SerialTtyInfo& a, const SerialTtyInfo& b) {
        return nodeBefore(a.node, b.node);
    });
    return ttys;
}

} // namespace orvane::platform
