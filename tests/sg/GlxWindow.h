// An OpenGL window of the tests' own: an Xvfb server started for the test (on a free display
// that it reports through -displayfd), a double-buffered GLX window with a depth buffer on it, and
// its rendering context made current, so that the OpenGL device has somewhere to draw. Pixels
// are read back from the back buffer. Only the server this object started is stopped.
// Include it after the test framework: Xlib's macros that would clash with it are undefined at
// the end.
#pragma once

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

class XvfbServer {
  public:
    // Starts Xvfb; display() is empty when it could not be started.
    XvfbServer() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24",
                   "-nolisten", "tcp", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return;
        }
        // The server writes its display number once it accepts connections.
        std::string number;
        pollfd p = {fds[0], POLLIN, 0};
        while (poll(&p, 1, 10000) > 0) {
            char c;
            ssize_t n = read(fds[0], &c, 1);
            if (n <= 0 || c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty())
            display_ = ":" + number;
    }
    ~XvfbServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    const std::string &display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

class GlxWindow {
  public:
    GlxWindow(const std::string &displayName, int width, int height)
        : width_(width), height_(height) {
        dpy_ = XOpenDisplay(displayName.c_str());
        if (!dpy_) {
            error_ = "cannot open display " + displayName;
            return;
        }
        int attribs[] = {
            GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8,   GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE,
            8,        GLX_DEPTH_SIZE,   16,           None};
        vi_ = glXChooseVisual(dpy_, DefaultScreen(dpy_), attribs);
        if (!vi_) {
            error_ = "no double-buffered RGB visual with a depth buffer";
            return;
        }
        Window root = RootWindow(dpy_, vi_->screen);
        cmap_ = XCreateColormap(dpy_, root, vi_->visual, AllocNone);
        XSetWindowAttributes swa = {};
        swa.colormap = cmap_;
        swa.event_mask = StructureNotifyMask;
        win_ = XCreateWindow(dpy_, root, 0, 0, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), 0, vi_->depth, InputOutput, vi_->visual,
                             CWColormap | CWEventMask, &swa);
        XMapWindow(dpy_, win_);
        XEvent ev;
        do
            XWindowEvent(dpy_, win_, StructureNotifyMask, &ev);
        while (ev.type != MapNotify);
        ctx_ = glXCreateContext(dpy_, vi_, nullptr, True);
        if (!ctx_ || !glXMakeCurrent(dpy_, win_, ctx_)) {
            error_ = "cannot make a GLX context current";
            return;
        }
        ok_ = true;
    }
    ~GlxWindow() {
        if (!dpy_)
            return;
        glXMakeCurrent(dpy_, None, nullptr);
        if (ctx_)
            glXDestroyContext(dpy_, ctx_);
        if (win_)
            XDestroyWindow(dpy_, win_);
        if (cmap_)
            XFreeColormap(dpy_, cmap_);
        if (vi_)
            XFree(vi_);
        XCloseDisplay(dpy_);
    }
    GlxWindow(const GlxWindow &) = delete;
    GlxWindow &operator=(const GlxWindow &) = delete;

    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // The back buffer, rows from the bottom, 3 bytes per pixel.
    std::vector<unsigned char> readBack() const {
        glFinish();
        std::vector<unsigned char> px(static_cast<size_t>(width_) * static_cast<size_t>(height_) *
                                      3);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width_, height_, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        return px;
    }

  private:
    int width_, height_;
    Display *dpy_ = nullptr;
    XVisualInfo *vi_ = nullptr;
    Colormap cmap_ = 0;
    Window win_ = 0;
    GLXContext ctx_ = nullptr;
    bool ok_ = false;
    std::string error_;
};

#undef None
#undef Bool
#undef Status
#undef Success
#undef True
#undef False
