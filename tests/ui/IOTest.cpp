/*
 * Tests the IO layer that picks an output device by name, starts it, ends it, dumps images and
 * reports errors. Every test begins and ends with the IO, Pu and Sg state reset, so a device
 * chosen or a callback added in one test cannot change the next.
 */
#include "ui/IO.h"

#include "sg/Sg.h"
#include "ui/PuTTY.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// The custom error handler stores the last message here so the test can check that it reached the
// handler.
std::string LastError;
void keepError(const char *message) { LastError = message; }

int QuitCalls = 0;
void countQuit(void *) { QuitCalls++; }

class IOTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Resets all four layers before each test, so the device-name and quit-callback checks
        // start from no device.
        IOReset();
        PuReset();
        PuTTYReset();
        SgReset();
    }
    void TearDown() override {
        IOReset();
        PuReset();
        SgReset();
    }
};

TEST_F(IOTest, DeviceNames) {
    struct Case {
        const char *name;
        int result;
    };
    // Only the two-part name "TTY/NO" succeeds with 0; the bare "TTY", the unknown pair, the empty
    // name and null all give 1.
    const Case cases[] = {{"TTY/NO", 0}, {"Motif/X11x", 1}, {"TTY", 1}, {"", 1}, {nullptr, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(IOSetDevice(c.name), c.result) << (c.name ? c.name : "null");
    ASSERT_EQ(IOSetDevice("TTY/NO"), 0);
    // The part after the slash names the Sg device.
    EXPECT_STREQ(SgGetDeviceName(), "NO");
}

TEST_F(IOTest, InitAndCleanupRunTheQuitCallbacks) {
    int argc = 1;
    char arg0[] = "peltrix";
    char *argv[] = {arg0, nullptr};
    EXPECT_EQ(IOInit("PELTRIX", &argc, argv), 1); // no device chosen yet
    ASSERT_EQ(IOSetDevice("TTY/NO"), 0);
    ASSERT_EQ(IOInit("PELTRIX", &argc, argv), 0);
    // Zeroed just before the callback is added, so only the call made by IOCleanup is counted.
    QuitCalls = 0;
    PuAddQuitCB(countQuit, nullptr, nullptr);
    IOCleanup();
    EXPECT_EQ(QuitCalls, 1);
}

TEST_F(IOTest, DumpIsNotSupportedAndErrorsGoThroughTheHandler) {
    // Without a device there is nothing that could dump.
    testing::internal::CaptureStderr();
    // With no device, the dump fails with 1 and the message goes through the default handler to
    // standard error.
    EXPECT_EQ(IOStartDump("PNG", "x.png", 0, 10, 10, 90, 1.0f), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "IO ERROR : dumping of image not supported by IO device\n");
    // The terminal dumps off-screen, and refuses what it cannot write.
    ASSERT_EQ(IOSetDevice("TTY/NO"), 0);
    testing::internal::CaptureStderr();
    // An unknown format, a side of 0 pixels and ending a dump that never started each fail with 1
    // and one line on standard error.
    EXPECT_EQ(IOStartDump("BMP", "x.bmp", 0, 10, 10, 90, 1.0f), 1);
    EXPECT_EQ(IOStartDump("PNG", "x.png", 0, 0, 10, 90, 1.0f), 1);
    EXPECT_EQ(IOEndDump(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "IO ERROR : unknown image format BMP\n"
              "IO ERROR : image size 0 x 10 out of range (1 to 32767 pixels a side)\n"
              "IO ERROR : no image is being written\n");
    // None of the refused starts leaves an image file behind.
    EXPECT_FALSE(std::filesystem::exists("x.png"));

    IOSetErrorHandler(keepError);
    IORaiseError("window lost");
    EXPECT_EQ(LastError, "window lost");

    // A null handler brings back the default that prints to standard error.
    IOSetErrorHandler(nullptr);
    testing::internal::CaptureStderr();
    IORaiseError("back to default");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "IO ERROR : back to default\n");
}

} // namespace
