// The X11 screen device against a real server (run by gui_test.sh inside its own Xvfb).
#include "sg/SgX11.h"

// Xlib's macros (None, Bool, Status) must come after GoogleTest's templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

class SgX11Test : public ::testing::Test {
  protected:
    // Skips when no X server is reachable. The 200 by 100 window is mapped and synced before it is
    // given to the device, so later pixel reads see a real window.
    void SetUp() override {
        dpy = XOpenDisplay(nullptr);
        if (!dpy)
            GTEST_SKIP() << "no display";
        int scr = DefaultScreen(dpy);
        win = XCreateSimpleWindow(dpy, RootWindow(dpy, scr), 0, 0, 200, 100, 0, 0, 0);
        XMapWindow(dpy, win);
        XSync(dpy, False);
        X11SetDisplay(dpy);
        X11SetWindow(win);
        ASSERT_EQ(SgSetDevice("X11"), 0);
    }
    void TearDown() override {
        if (!dpy)
            return;
        X11Reset();
        XDestroyWindow(dpy, win);
        XCloseDisplay(dpy);
    }

    // Reads back a single pixel of the window through a 1 by 1 XImage, which is destroyed before
    // returning.
    unsigned long pixelAt(int x, int y) {
        XImage *img = XGetImage(dpy, win, x, y, 1, 1, AllPlanes, ZPixmap);
        unsigned long p = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        return p;
    }

    Display *dpy = nullptr;
    Window win = 0;
};

TEST(X11ColorComponent, FullIntensityIsTheLargest16BitValue) {
    // A component in [0, 1] is scaled to 16 bits. 0.5 × 65535 = 32767.5 is truncated to 32767, and
    // 2.0 is clamped to 65535.
    EXPECT_EQ(X11ColorComponent(1.0f), 65535u);
    EXPECT_EQ(X11ColorComponent(0.0f), 0u);
    EXPECT_EQ(X11ColorComponent(0.5f), 32767u);
    EXPECT_EQ(X11ColorComponent(2.0f), 65535u);
}

TEST_F(SgX11Test, WhiteBackgroundFillsTheFrame) {
    // A colour call with a last argument of 0 sets the background, which clear paints and endFrame
    // shows.
    SgX11Dev.setColor(1.0f, 1.0f, 1.0f, 1.0f, 0);
    SgX11Dev.clear();
    SgX11Dev.endFrame();
    XSync(dpy, False);
    EXPECT_EQ(X11GetBackgroundPixel(), WhitePixel(dpy, DefaultScreen(dpy)));
    EXPECT_EQ(pixelAt(100, 50), WhitePixel(dpy, DefaultScreen(dpy)));
}

TEST_F(SgX11Test, DrawingColourEqualToBackgroundUsesTheBackgroundPixel) {
    // A foreground identical to the background must reuse the background pixel, and a different
    // blue must not.
    SgX11Dev.setColor(0.2f, 0.4f, 0.6f, 1.0f, 0);
    SgX11Dev.setColor(0.2f, 0.4f, 0.6f, 1.0f, 1);
    EXPECT_EQ(X11GetForegroundPixel(), X11GetBackgroundPixel());
    SgX11Dev.setColor(0.0f, 0.0f, 1.0f, 1.0f, 1);
    EXPECT_NE(X11GetForegroundPixel(), X11GetBackgroundPixel());
}

TEST_F(SgX11Test, ShadingQuantisesToTheColourCube) {
    SgX11Dev.setColor(1.0f, 1.0f, 1.0f, 1.0f, 0);
    // With feature 4 on, mid grey is expected to get the same pixel as one third grey with the
    // feature off.
    SgX11Dev.setFeature(4, 1);
    SgX11Dev.setColor(0.5f, 0.5f, 0.5f, 1.0f, 1);
    unsigned long half = X11GetForegroundPixel();
    SgX11Dev.setFeature(4, 0);
    SgX11Dev.setColor(1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f, 1.0f, 1);
    EXPECT_EQ(half, X11GetForegroundPixel());
}

TEST_F(SgX11Test, RefreshCopiesUnlessResizedOrDrawnDirectly) {
    // refresh returns 1 only when a finished frame can be copied from the pixmap. Drawing straight
    // into the window (setBuffer(1)) or a resized window makes it return 0 until a new frame is
    // drawn.
    EXPECT_EQ(SgX11Dev.refresh(), 0) << "no frame drawn yet";
    SgX11Dev.clear();
    SgX11Dev.endFrame();
    EXPECT_EQ(SgX11Dev.refresh(), 1);

    SgX11Dev.setBuffer(1);
    EXPECT_EQ(X11GetDrawable(), win);
    EXPECT_EQ(SgX11Dev.refresh(), 0) << "the window was drawn into";
    SgX11Dev.setBuffer(0);
    SgX11Dev.clear();
    SgX11Dev.endFrame();
    EXPECT_EQ(X11GetDrawable(), X11GetPixmap());
    EXPECT_EQ(SgX11Dev.refresh(), 1);

    XResizeWindow(dpy, win, 300, 150);
    XSync(dpy, False);
    EXPECT_EQ(SgX11Dev.refresh(), 0) << "the pixmap has the old size";
    unsigned long old = X11GetPixmap();
    // After the resize, clear must produce a nonzero pixmap again before a refresh can succeed.
    SgX11Dev.clear();
    EXPECT_NE(X11GetPixmap(), 0u);
    (void)old;
    SgX11Dev.endFrame();
    EXPECT_EQ(SgX11Dev.refresh(), 1);
}

} // namespace
