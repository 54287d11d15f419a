// The viewer built without its dialog template: DialogBoxParamA cannot make the window, and the
// program says so and fails instead of ending as if the user had closed it.
#include "app/win_main.h"
#include "platform/win32_ui.h"
#include "platform/win32_ui_qt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(ViewerWithoutItsTemplate, SaysTheWindowCouldNotBeMadeAndExitsOne) {
    static int argc = 1;
    static char name[] = "view_dialog_without_template_test";
    static char* argv[] = {name, nullptr};
    ASSERT_TRUE(orvane::platform::startWindowSystem(argc, argv));
    char commandLine[] = "--device sim";
    testing::internal::CaptureStderr();
    const int status = WinMain(reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x400000)),
                               nullptr, commandLine, SW_SHOWDEFAULT);
    const std::string err = testing::internal::GetCapturedStderr();
    orvane::platform::stopWindowSystem();
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("orvane-viewer: the window could not be created"), std::string::npos) << err;
}

} // namespace
