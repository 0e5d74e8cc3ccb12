/*
 * Tests the "NO" device of the sg library: its table of device entries, how it hands out ids for
 * display objects, when it runs their draw callbacks, and that a full run of settings and
 * primitives writes nothing to stderr. The fixture resets the library and the random generator
 * around each test, then selects "NO" and initialises it. Tests that reseed the generator can
 * therefore replay the same candidate ids and check that ids still in use are skipped.
 * SgNOObjCount is compared with the ids each test still holds.
 */
#include "sg/SgNO.h"

#include "lib/Rand.h"
#include "sg/Sg.h"
#include "sg/SgDef.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {

// Counts calls of countDraw, the draw callback every object here is created with; only
// ObjectsAreDrawnOnceWhenRecorded resets and reads it.
int Draws = 0;
void countDraw(void *) { Draws++; }

class SgNOTest : public ::testing::Test {
  protected:
    // The random generator is reset along with the library, so the ids in each test depend only on
    // the seeds that test sets itself.
    void SetUp() override {
        SgReset();
        RandReset();
        ASSERT_EQ(SgSetDevice("NO"), 0);
        ASSERT_EQ(SgInit(nullptr, nullptr), 0);
    }
    void TearDown() override {
        SgReset();
        RandReset();
    }
};

TEST_F(SgNOTest, TableTakesPrimitivesAndLeavesTheRestToDefaults) {
    const SgDev *dev = SgGetDevice();
    EXPECT_EQ(dev, &SgNODev);
    EXPECT_EQ(dev->dim, 3);
    EXPECT_EQ(dev->yDown, 0);
    // The NO table supplies its own sphere and colour-strip entries, keeps the defaults for
    // clearing and matrix pushing, and leaves 2D shading null, which SgHas2DShading reports as 0.
    EXPECT_NE(dev->drawSphere, SgDefDrawSphere);
    EXPECT_NE(dev->drawColorStrip, SgDefDrawColorStrip);
    EXPECT_EQ(dev->clear, SgDefClear);
    EXPECT_EQ(dev->pushMatrix, SgDefPushMatrix);
    EXPECT_EQ(dev->drawShadedPolygon2D, nullptr);
    EXPECT_EQ(SgHas2DShading(), 0);
}

TEST_F(SgNOTest, IdsInUseAreNeverHandedOutAgain) {
    RandSetSeed(5);
    int a = SgCreateObj(countDraw, nullptr);
    // Reseeding with 5 replays the draw that produced a; since a is still live, b must come out
    // different.
    RandSetSeed(5); // the generator offers the same id again
    int b = SgCreateObj(countDraw, nullptr);
    EXPECT_NE(a, b);
    SgDestroyObj(a);
    RandSetSeed(5); // free again: it may come back
    EXPECT_EQ(SgCreateObj(countDraw, nullptr), a);
    EXPECT_EQ(SgNOObjCount(), 2);

    std::set<int> live = {a, b};
    std::vector<int> made;
    // Of 3000 new objects the even-indexed ones are destroyed. Each odd one must differ from a, b
    // and every other survivor, and the 1500 made next may reuse freed ids but none still live.
    for (int i = 0; i < 3000; i++)
        made.push_back(SgCreateObj(countDraw, nullptr));
    for (size_t i = 0; i < made.size(); i += 2)
        SgDestroyObj(made[i]);
    for (size_t i = 1; i < made.size(); i += 2)
        EXPECT_TRUE(live.insert(made[i]).second) << made[i];
    for (int i = 0; i < 1500; i++)
        EXPECT_TRUE(live.insert(SgCreateObj(countDraw, nullptr)).second);
    EXPECT_EQ(SgNOObjCount(), static_cast<int>(live.size()));
    // Id 0 is never handed out; the random test below asserts this for every id it gets.
    EXPECT_EQ(live.count(0), 0u);
}

// Objects come and go in random order, as displayed spectra and peaks do.
TEST_F(SgNOTest, TenThousandObjectsNeverShareALiveId) {
    // The counter is static so the captureless lambda, which must convert to the handler's
    // function pointer, can reach it; it is zeroed because a static outlives one run of the test.
    static int errors = 0;
    errors = 0;
    SgSetErrorHandler([](int, const char *) { errors++; });
    RandSetSeed(11);
    std::mt19937 pick(17);
    std::vector<int> live;
    std::set<int> liveSet;
    for (int made = 0; made < 10000; made++) {
        // Restarting the generator offers ids again, many of them still in use.
        if (made % 40 == 0)
            RandSetSeed(11);
        const int id = SgCreateObj(countDraw, nullptr);
        ASSERT_NE(id, 0);
        ASSERT_TRUE(liveSet.insert(id).second) << "id " << id << " handed out twice";
        live.push_back(id);
        // Destroy about as many as are made, keeping a few hundred alive.
        while (live.size() > 300 || (!live.empty() && pick() % 3 == 0)) {
            const size_t at = pick() % live.size();
            SgDestroyObj(live[at]);
            liveSet.erase(live[at]);
            live[at] = live.back();
            live.pop_back();
        }
    }
    EXPECT_EQ(SgNOObjCount(), static_cast<int>(live.size()));
    for (int id : live)
        SgDestroyObj(id);
    EXPECT_EQ(SgNOObjCount(), 0);
    EXPECT_EQ(errors, 0);
    SgSetErrorHandler(nullptr);
}

TEST_F(SgNOTest, ObjectsAreDrawnOnceWhenRecorded) {
    Draws = 0;
    int id = SgCreateObj(countDraw, nullptr);
    SgDrawObj(id);
    SgDrawObj(id);
    // On this device the callback ran once in total over creation and two draws; replacing the
    // object runs it once more.
    EXPECT_EQ(Draws, 1);
    SgReplaceObj(id, countDraw, nullptr);
    EXPECT_EQ(Draws, 2);
    SgDestroyObj(id);
    EXPECT_EQ(SgNOObjCount(), 0);
}

TEST_F(SgNOTest, WholePipelineRunsSilently) {
    for (int i = 0; i < SG_FEATURE_COUNT; i++)
        SgSetFeature(i, 1);
    SgSetShadeModel(SG_SHADE_GOURAUD);
    SgSetLight(1);
    SgSetFogMode(3);
    const SgPoint3 p[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const SgPoint2 q[3] = {{0, 0}, {1, 0}, {0, 1}};
    const SgColor3 c[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    // With every feature, Gouraud shading, a light and fog mode 3 on, each primitive is drawn,
    // some with null normals or colours and one text with a superscript; the device must print
    // nothing and SgRefresh must return 0.
    testing::internal::CaptureStderr();
    SgClear();
    SgPushMatrix();
    SgRotateX(0.3f);
    SgDrawMarkers(p, 4);
    SgDrawLine(p, p + 1);
    SgDrawPolyline(p, 4);
    SgDrawPolygon(p, 3, nullptr);
    SgDrawCircle(p, 1, nullptr);
    SgDrawDisc(p, 1, nullptr);
    SgDrawSphere(p, 1);
    SgDrawCone(p, p + 1, 1, 0.5f, 2, 1);
    SgDrawTriMesh(p, p, 4);
    SgDrawColorTriMesh(p, p, c, 4);
    SgDrawStrip(p, p + 2, p, nullptr, 2);
    SgDrawColorStrip(p, p + 2, p, p, c, c, 2);
    SgDrawText(p, nullptr, "a^{2}");
    SgDrawAnnot(p, "label");
    SgDrawMarkers2D(q, 3);
    SgDrawPolygon2D(q, 3);
    SgDrawShadedPolygon2D(q, c, 3);
    SgDrawText2D(q, "t");
    SgPopMatrix();
    SgEndFrame();
    EXPECT_EQ(SgRefresh(), 0);
    SgCleanup();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
