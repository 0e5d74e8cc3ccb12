// Pointer input without a UI device: events go straight to the GraphInput entry points, and
// the waits for a click take their events from a queue the test fills.
#include "graph/GraphInput.h"

#include "data/Dh.h"
#include "files/ParHandler.h"
#include "graph/GraphDraw.h"
#include "sg/Sg.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

// One queued pointer event: the kind constant handed to GraphInputMouse and the event itself.
struct Event {
    const char *kind;
    GraphMouseEvent ev;
};

// Queue is filled by the tests and read by nextEvent. Status collects the status texts, and
// Handled collects one line per handler call.
std::deque<Event> Queue;
std::vector<std::string> Status;
std::vector<std::string> Handled;

// Serves as the UI's processEvent. With an empty queue it returns 1, so a wait for a click ends
// instead of spinning. Otherwise it passes the front event to GraphInputMouse and returns 0.
int nextEvent() {
    if (Queue.empty())
        return 1;
    Event e = Queue.front();
    Queue.pop_front();
    GraphInputMouse(e.kind, &e.ev);
    return 0;
}

GraphMouseEvent at(int button, float x, float y, int click = 0) {
    GraphMouseEvent e;
    e.button = button;
    e.x = x;
    e.y = y;
    e.click = click;
    return e;
}

class GraphInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SgReset();
        ParReset();
        DhReset();
        GraphDrawReset();
        GraphInputReset();
        ASSERT_EQ(SgSetDevice("NO"), 0);
        ASSERT_EQ(SgInit(nullptr, nullptr), 0);
        GraphDrawInit();
        Queue.clear();
        Status.clear();
        Handled.clear();
        GraphInputUi ui;
        ui.processEvent = nextEvent;
        ui.setStatus = [](const char *text) { Status.push_back(text); };
        GraphInputInit(ui);
        // A 400 by 200 window: positions are measured from its centre (200, 100) in units of half
        // the height, 100 pixels.
        GraphInputResize(400, 200);
    }
    void TearDown() override {
        GraphInputReset();
        GraphDrawReset();
        DhReset();
        SgReset();
        ParReset();
    }
};

TEST_F(GraphInputTest, ResizeAndExpose) {
    EXPECT_EQ(ParGetIntVal("CurrWidth"), 400);
    EXPECT_EQ(ParGetIntVal("CurrHeight"), 200);
    float x, y, w, h;
    SgGetViewport(&x, &y, &w, &h);
    EXPECT_EQ(w, 400.0f);
    EXPECT_EQ(h, 200.0f);
    // The null device keeps no picture, so an exposure redraws; while blocked it waits.
    int frames = GraphRedrawCount();
    GraphInputExpose();
    EXPECT_EQ(GraphRedrawCount(), frames + 1);
    GraphRedrawEnable(0);
    GraphInputExpose();
    EXPECT_EQ(GraphRedrawCount(), frames + 1);
    GraphRedrawEnable(1);
    EXPECT_EQ(GraphRedrawCount(), frames + 2);
}

TEST_F(GraphInputTest, WaitingForAClick) {
    struct Case {
        int stereo;
        float px;
        float vx;
    };
    // Side by side, a point of the right picture maps onto the same point as in the left one.
    const Case cases[] = {{0, 100, -1.0f}, {0, 300, 1.0f}, {3, 100, 0.0f},
                          {3, 300, 0.0f},  {4, 350, 0.5f}, {1, 350, 1.5f}};
    for (const Case &c : cases) {
        ParSetIntVal("StereoMode", c.stereo);
        Queue.push_back({GraphInputRelease, at(0, c.px, 150, 1)});
        float vx = -9, vy = -9;
        EXPECT_EQ(GraphInputGetClick(&vx, &vy), 0);
        EXPECT_FLOAT_EQ(vx, c.vx) << c.stereo << " " << c.px;
        EXPECT_FLOAT_EQ(vy, 0.5f);
    }
    // The wait shows a prompt first and clears the status with "! " once it ends.
    EXPECT_EQ(Status.front(), "!Select Position");
    EXPECT_EQ(Status.back(), "! ");

    // The release that ends a drag ends the wait too, and nothing is rotated or picked.
    ParSetIntVal("StereoMode", 0);
    Queue.push_back({GraphInputPress, at(0, 200, 100)});
    Queue.push_back({GraphInputDrag, at(0, 250, 100)});
    Queue.push_back({GraphInputRelease, at(0, 300, 50)});
    float vx, vy;
    EXPECT_EQ(GraphInputGetClick(&vx, &vy), 0);
    EXPECT_FLOAT_EQ(vx, 1.0f);
    EXPECT_FLOAT_EQ(vy, -0.5f);
    // Without events the wait ends instead of spinning.
    EXPECT_EQ(GraphInputGetClick(&vx, &vy), 1);
}

TEST_F(GraphInputTest, HandlerThatTakesThePressGetsTheDragsAndTheRelease) {
    // take is static so the capture-free handler can read it. It is set back to 1 at the end so a
    // repeated run starts the same.
    static int take = 1;
    auto handler = [](const char *kind, float vx, float, const GraphMouseEvent *, void *data) {
        Handled.push_back(std::string(static_cast<const char *>(data)) + " " + kind + " " +
                          std::to_string(static_cast<int>(vx * 10)));
        return take;
    };
    GraphInputAdd(handler, const_cast<char *>("first"));
    GraphInputAdd(handler, const_cast<char *>("second"));
    float zoom = static_cast<float>(ParGetDoubleVal("ZoomFact"));
    GraphMouseEvent e = at(2, 200, 100);
    GraphInputMouse(GraphInputPress, &e);
    e = at(2, 400, 200);
    GraphInputMouse(GraphInputDrag, &e);
    GraphInputMouse(GraphInputRelease, &e);
    // Handlers are asked in the order they were added, and the first one taking the press receives
    // the drag and the release; "second" is never called. The drag to x = 400 is (400 − 200) / 100
    // = 2, logged as 20.
    EXPECT_EQ(Handled,
              (std::vector<std::string>{"first press 0", "first drag 20", "first release 20"}));
    EXPECT_EQ(ParGetDoubleVal("ZoomFact"), zoom);
    // When no handler takes the press, the drag zooms.
    take = 0;
    Handled.clear();
    e = at(2, 100, 100);
    GraphInputMouse(GraphInputPress, &e);
    e = at(2, 150, 150);
    GraphInputMouse(GraphInputDrag, &e);
    // Neither handler takes the press at x = 100, so both see it at −1 (logged as −10). The drag
    // with button 2 then zooms, and the test expects 1.5 times the old factor.
    EXPECT_EQ(Handled, (std::vector<std::string>{"first press -10", "second press -10"}));
    EXPECT_FLOAT_EQ(static_cast<float>(ParGetDoubleVal("ZoomFact")), 1.5f * zoom);
    take = 1;
}

TEST_F(GraphInputTest, PositionsFromTheBottomOnADeviceWhoseYGrowsDownwards) {
    // The device is static, so it outlives its registration for the rest of the test. Only yDown
    // is set.
    static SgDev down;
    down.yDown = 1;
    ASSERT_EQ(SgAddDevice("Down", &down), 0);
    ASSERT_EQ(SgSetDevice("Down"), 0);
    ASSERT_EQ(SgInit(nullptr, nullptr), 0);
    GraphInputResize(400, 200);
    // Each pair is a pixel row and the vertical position a click there must give with y growing
    // downwards; x = 200 is the centre.
    const float rows[][2] = {{199, 1.0f}, {0, -0.99f}, {100, 0.01f}};
    for (const auto &r : rows) {
        Queue.push_back({GraphInputRelease, at(0, 200, r[0], 1)});
        float vx, vy;
        EXPECT_EQ(GraphInputGetClick(&vx, &vy), 0);
        EXPECT_FLOAT_EQ(vx, 0.0f);
        EXPECT_NEAR(vy, r[1], 1e-6f) << r[0];
    }
}

} // namespace
