// The dialog table the Linux build generates from the resource script must say exactly what the
// Windows resource compiler makes of the same script: compile it with windres and compare the
// binary extended dialog template field by field.
#include "platform/win32_ui_template.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Reader {
    const std::vector<unsigned char>& bytes;
    std::size_t pos = 0;

    std::uint16_t word() {
        if (pos + 2 > bytes.size())
            throw std::runtime_error("truncated resource");
        const std::uint16_t v = static_cast<std::uint16_t>(bytes[pos] | (bytes[pos + 1] << 8));
        pos += 2;
        return v;
    }
    std::uint32_t dword() {
        const std::uint32_t lo = word();
        return lo | (static_cast<std::uint32_t>(word()) << 16);
    }
    std::int16_t coordinate() { return static_cast<std::int16_t>(word()); }
    std::uint8_t byte() {
        if (pos >= bytes.size())
            throw std::runtime_error("truncated resource");
        return bytes[pos++];
    }
    void align4() { pos = (pos + 3) & ~std::size_t{3}; }
    // A NUL-terminated UTF-16 string holding only Latin-1 here.
    std::string text() {
        std::string s;
        for (std::uint16_t c = word(); c != 0; c = word())
            s += static_cast<char>(c);
        return s;
    }
    // A string or, after 0xFFFF, an ordinal (written as "#N").
    std::string nameOrOrdinal() {
        const std::uint16_t first = word();
        if (first == 0)
            return "";
        if (first == 0xFFFF)
            // Not "#" + ...: GCC 12 at -O3 warns (-Wrestrict) on "literal" + std::string&&.
            return std::string(1, '#').append(std::to_string(word()));
        std::string s(1, static_cast<char>(first));
        return s + text();
    }
};

// Windows' predefined control classes by their ordinal.
std::string className(const std::string& raw) {
    if (raw == "#128")
        return "BUTTON";
    if (raw == "#129")
        return "EDIT";
    if (raw == "#130")
        return "STATIC";
    std::string upper = raw;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

std::vector<unsigned char> compileWithWindres(const std::string& rc) {
    const std::string out = ::testing::TempDir() + "dlg_use.res";
    const std::string command =
        std::string(ORVANE_WINDRES) + " -O res -i '" + rc + "' -o '" + out + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("windres failed: " + command);
    std::ifstream in(out, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

TEST(DialogTemplate, GeneratedTableMatchesWhatTheResourceCompilerBuilds) {
    if (std::string(ORVANE_WINDRES).empty())
        GTEST_SKIP() << "no windres on this machine";
    const orvane::platform::DialogTemplate* t = orvane::platform::findDialogTemplate("DLG_USE");
    ASSERT_NE(t, nullptr);
    const std::vector<unsigned char> res = compileWithWindres(ORVANE_DLG_USE_RC);

    // Walk the .res entries to the dialog named DLG_USE (type 5).
    Reader r{res};
    bool found = false;
    while (!found && r.pos < res.size()) {
        const std::uint32_t dataSize = r.dword();
        const std::uint32_t headerSize = r.dword();
        const std::size_t headerStart = r.pos - 8;
        const std::string type = r.nameOrOrdinal();
        const std::string name = r.nameOrOrdinal();
        r.pos = headerStart + headerSize;
        if (type == "#5" && name == "DLG_USE") {
            found = true;
            break;
        }
        r.pos += dataSize;
        r.align4();
    }
    ASSERT_TRUE(found);

    ASSERT_EQ(r.word(), 1);      // version
    ASSERT_EQ(r.word(), 0xFFFF); // extended template
    r.dword();                   // help id
    EXPECT_EQ(r.dword(), t->exStyle);
    const std::uint32_t style = r.dword();
    EXPECT_EQ(style, t->style);
    const std::uint16_t count = r.word();
    ASSERT_EQ(count, t->itemCount);
    EXPECT_EQ(r.coordinate(), t->x);
    EXPECT_EQ(r.coordinate(), t->y);
    EXPECT_EQ(r.coordinate(), t->cx);
    EXPECT_EQ(r.coordinate(), t->cy);
    EXPECT_EQ(r.nameOrOrdinal(), ""); // no menu
    EXPECT_EQ(r.nameOrOrdinal(), ""); // default class
    EXPECT_EQ(r.text(), t->caption);
    ASSERT_TRUE(style & 0x40); // DS_SETFONT: the font follows
    EXPECT_EQ(r.word(), t->pointSize);
    EXPECT_EQ(r.word(), t->weight);
    EXPECT_EQ(r.byte(), t->italic);
    EXPECT_EQ(r.byte(), t->charset);
    EXPECT_EQ(r.text(), t->typeface);

    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE("control " + std::to_string(i));
        const orvane::platform::DialogItemTemplate& item = t->items[i];
        r.align4();
        r.dword(); // help id
        EXPECT_EQ(r.dword(), item.exStyle);
        EXPECT_EQ(r.dword(), item.style);
        EXPECT_EQ(r.coordinate(), item.x);
        EXPECT_EQ(r.coordinate(), item.y);
        EXPECT_EQ(r.coordinate(), item.cx);
        EXPECT_EQ(r.coordinate(), item.cy);
        EXPECT_EQ(static_cast<std::int32_t>(r.dword()), item.id);
        EXPECT_EQ(className(r.nameOrOrdinal()), item.className);
        EXPECT_EQ(r.nameOrOrdinal(), item.text);
        r.pos += r.word(); // creation data
    }
}

// What the view dialog must be, written out from its design rather than read from the script:
// the styles, ids and rectangles that the program and its users rely on.
TEST(DialogTemplate, ViewDialogHasItsDesignedStylesIdsAndRectangles) {
    const orvane::platform::DialogTemplate* t = orvane::platform::findDialogTemplate("DLG_USE");
    ASSERT_NE(t, nullptr);
    // WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT; no centring.
    EXPECT_EQ(t->style, 0x80C800C0u);
    EXPECT_EQ(t->exStyle, 0u);
    EXPECT_EQ(t->x, 0);
    EXPECT_EQ(t->y, 0);
    EXPECT_EQ(t->cx, 322);
    EXPECT_EQ(t->cy, 342);
    EXPECT_STREQ(t->caption, "Orvane Viewer");
    EXPECT_EQ(t->pointSize, 8);
    EXPECT_EQ(t->weight, 0);
    EXPECT_EQ(t->italic, 0);
    EXPECT_EQ(t->charset, 1);
    EXPECT_STREQ(t->typeface, "MS Sans Serif");

    constexpr std::uint32_t kDefaultButton = 0x50010001; // child, visible, tab stop, default
    constexpr std::uint32_t kButton = 0x50010000;
    constexpr std::uint32_t kLabel = 0x50020000; // left-aligned, group
    // Read-only, right-aligned, auto horizontal scroll, border, tab stop.
    constexpr std::uint32_t kReadout = 0x50810882;
    constexpr std::uint32_t kFrame = 0x40000109; // white frame with notify, never shown
    const struct {
        std::int32_t id;
        const char* className;
        const char* text;
        std::uint32_t style, exStyle;
        std::int16_t x, y, cx, cy;
    } want[] = {
        {1, "BUTTON", "Done", kDefaultButton, 0, 261, 310, 50, 14},
        {1016, "STATIC", "", kFrame, 0x20, 6, 7, 311, 292},
        {-1, "STATIC", "+Y", kLabel, 0, 168, 8, 10, 8},
        {-1, "STATIC", "-X", kLabel, 0, 8, 160, 8, 8},
        {-1, "STATIC", "+X", kLabel, 0, 305, 136, 10, 8},
        {-1, "STATIC", "-Y", kLabel, 0, 147, 288, 8, 8},
        {1017, "BUTTON", "< rotate", kButton, 0, 94, 304, 31, 10},
        {1020, "BUTTON", "mark", kButton, 0, 130, 304, 31, 10},
        {1018, "BUTTON", "rotate >", kButton, 0, 164, 304, 31, 10},
        {-1, "STATIC", "Offset:", kLabel, 0, 13, 326, 22, 8},
        {1000, "EDIT", "", kReadout, 0, 37, 323, 40, 12},
        {-1, "STATIC", "X^", kLabel, 0, 79, 326, 10, 8},
        {1001, "EDIT", "", kReadout, 0, 95, 323, 40, 12},
        {-1, "STATIC", "Y^", kLabel, 0, 137, 326, 10, 8},
        {-1, "STATIC", "Total:", kLabel, 0, 161, 325, 19, 8},
        {1005, "EDIT", "", kReadout, 0, 183, 323, 40, 12},
        {-1, "STATIC", "Degrees", kLabel, 0, 225, 325, 28, 8},
    };
    ASSERT_EQ(t->itemCount, std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE("control " + std::to_string(i));
        const orvane::platform::DialogItemTemplate& item = t->items[i];
        EXPECT_EQ(item.id, want[i].id);
        EXPECT_STREQ(item.className, want[i].className);
        EXPECT_STREQ(item.text, want[i].text);
        EXPECT_EQ(item.style, want[i].style);
        EXPECT_EQ(item.exStyle, want[i].exStyle);
        EXPECT_EQ(item.x, want[i].x);
        EXPECT_EQ(item.y, want[i].y);
        EXPECT_EQ(item.cx, want[i].cx);
        EXPECT_EQ(item.cy, want[i].cy);
    }
}

} // namespace
