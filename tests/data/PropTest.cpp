#include "data/Prop.h"

#include "files/Dirs.h"
#include "files/ParHandler.h"
#include "tests/files/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// A spectrum as the expressions see it: a name and a property set.
struct FakeSpec {
    std::string name;
    const PropTab *props = nullptr;
};

const DhSpec *handle(FakeSpec &s) { return reinterpret_cast<const DhSpec *>(&s); }
FakeSpec *fake(const DhSpec *s) { return reinterpret_cast<FakeSpec *>(const_cast<DhSpec *>(s)); }

std::vector<std::string> names(const PropTab *set) {
    std::vector<std::string> list;
    PropList(set, [&](const char *name) { list.emplace_back(name); });
    return list;
}

bool has(const PropTab *set, const char *name) { return PropHas(set, PropGetRef(name, 0)); }

class PropTest : public testing::Test {
  protected:
    void SetUp() override {
        PropReset();
        ExprObjAccess access;
        PropSetExprAccess(access);
        access.specName = [](const DhSpec *s) { return fake(s)->name.c_str(); };
        access.specHasProp = [](const DhSpec *s, ExprPropRef r) {
            return PropHas(fake(s)->props, PropRef{r.word, r.mask});
        };
        ExprSetAccess(access);
    }
    void TearDown() override {
        ExprSetAccess(ExprObjAccess{});
        PropReset();
    }
};

TEST_F(PropTest, NewSetsHoldTheStandardProperties) {
    const PropTab *spec = PropNewTab(1);
    const PropTab *peak = PropNewTab(0);
    EXPECT_EQ(names(spec),
              (std::vector<std::string>{"all", "visible", "selected", "displayed", "movable"}));
    EXPECT_EQ(names(peak), (std::vector<std::string>{"all", "selected", "displayed", "movable"}));
    // Equal sets are one object.
    EXPECT_EQ(PropNewTab(0), peak);
    EXPECT_EQ(PropTabCount(), 2);
    PropFreeTab(peak);
    PropFreeTab(peak);
    PropFreeTab(spec);
    EXPECT_EQ(PropTabCount(), 0);
}

TEST_F(PropTest, UndefinedNamesAreFalseAndStayUndefined) {
    const PropTab *set = PropNewTab(1);
    PropRef ref = PropGetRef("noe", 0);
    EXPECT_EQ(ref.mask, 0u);
    EXPECT_FALSE(PropHas(set, ref));
    // Setting an undefined property changes nothing.
    EXPECT_EQ(PropChange(set, ref, 1), set);
    EXPECT_EQ(PropGetRef("noe", 0).mask, 0u);
    // So the first user name still gets the first free index.
    PropRef defined = PropGetRef("noe", 1);
    EXPECT_EQ(defined.word, 0u);
    EXPECT_EQ(defined.mask, 1u << 5);
    EXPECT_EQ(PropGetRef("noe", 0).mask, defined.mask);
    PropFreeTab(set);
}

TEST_F(PropTest, ChangingSharesAndReleasesSets) {
    PropRef selected = PropGetRef("selected", 0);
    const PropTab *a = PropNewTab(1);
    const PropTab *b = PropNewTab(1);
    ASSERT_EQ(a, b);

    // Already set: the same set, and no reference is lost.
    EXPECT_EQ(PropChange(a, selected, 1), a);
    EXPECT_EQ(PropTabCount(), 1);

    // Deselecting both: they share the new set; the old one is freed with its last reference.
    a = PropChange(a, selected, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(PropTabCount(), 2);
    b = PropChange(b, selected, 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(PropTabCount(), 1);
    EXPECT_FALSE(PropHas(a, selected));
    EXPECT_TRUE(has(a, "visible"));

    // A bit in a later word.
    for (int i = 0; i < 40; i++)
        PropGetRef(("p" + std::to_string(i)).c_str(), 1);
    PropRef p39 = PropGetRef("p39", 0);
    EXPECT_EQ(p39.word, 1u);
    a = PropChange(a, p39, 1);
    EXPECT_TRUE(PropHas(a, p39));
    EXPECT_FALSE(PropHas(b, p39));
    EXPECT_EQ(names(a).back(), "p39");

    PropFreeTab(a);
    PropFreeTab(b);
    EXPECT_EQ(PropTabCount(), 0);
}

// 123 user names fill the table; the next one takes the index of the one used longest ago, and
// objects with the old property have the new one.
TEST_F(PropTest, FullTableRecyclesTheLeastRecentlyUsedName) {
    struct Case {
        const char *touched; // looked up before the new name comes, or null
        int recycled;        // the user name that goes: "u0" has index 5, "u1" index 6
    };
    const Case cases[] = {{nullptr, 0}, {"u0", 1}};
    for (const Case &c : cases) {
        PropReset();
        for (int i = 0; i < PropMaxNames - 5; i++)
            PropGetRef(("u" + std::to_string(i)).c_str(), 1);
        PropRef old{0, 1u << (5 + c.recycled)};
        const PropTab *set = PropChange(PropNewTab(0), old, 1);
        if (c.touched)
            PropGetRef(c.touched, 0);

        PropRef fresh = PropGetRef("fresh", 1);
        std::string gone = "u" + std::to_string(c.recycled);
        EXPECT_EQ(fresh.word, old.word) << gone;
        EXPECT_EQ(fresh.mask, old.mask) << gone;
        EXPECT_EQ(PropGetRef(gone.c_str(), 0).mask, 0u) << gone;
        EXPECT_EQ(names(set).back(), "fresh") << gone;
        // The standard names are never recycled.
        for (const char *name : {"all", "visible", "selected", "displayed", "movable"})
            EXPECT_NE(PropGetRef(name, 0).mask, 0u) << name;
        PropFreeTab(set);
    }
}

class PropDefTest : public PropTest {
  protected:
    void SetUp() override {
        PropTest::SetUp();
        DirsReset();
        ParReset();
        std::filesystem::create_directories(dir.file("setup"));
        ProgDirSet(nullptr, dir.path().c_str());
        SetupSetDir("setup");
    }
    void TearDown() override {
        DirsReset();
        ParReset();
        PropTest::TearDown();
    }

    // The properties "PropDef" gives a new spectrum of the name.
    std::vector<std::string> standFor(const std::string &name) {
        FakeSpec spec{name, PropNewTab(1)};
        PropSetStand(handle(spec), [](const DhSpec *s, PropRef ref) {
            fake(s)->props = PropChange(fake(s)->props, ref, 1);
        });
        std::vector<std::string> list = names(spec.props);
        PropFreeTab(spec.props);
        // Only what the definitions added.
        list.erase(list.begin(), list.begin() + 5);
        return list;
    }

    TempDir dir;
};

TEST_F(PropDefTest, EntriesGivePropertiesToMatchingSpectra) {
    writeBytes(dir.file("setup/PropDef"),
               "spec noe 'name = \"noesy*\"'\n"
               "spec count '1 + 2'\n"    // not boolean: dropped
               "spec broken 'name = '\n" // does not compile: dropped
               "spec every 'name = \"*\"'\n"
               "spec twice 'noe & name = \"*800\"'\n" // reads a property set by an entry above
               "peak x '1 = 1'\n"                     // not a spectrum entry: the file ends here
               "spec never '1 = 1'\n");
    struct Case {
        const char *name;
        std::vector<std::string> props;
    };
    const Case cases[] = {
        {"noesy_800", {"noe", "every", "twice"}},
        {"noesy_600", {"noe", "every"}},
        {"tocsy_800", {"every"}},
        {"", {"every"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(standFor(c.name), c.props) << c.name;
    // Entries that were dropped still defined their names; the file ended before "never".
    EXPECT_NE(PropGetRef("count", 0).mask, 0u);
    EXPECT_EQ(PropGetRef("never", 0).mask, 0u);
}

TEST_F(PropDefTest, FileIsReadOnce) {
    writeBytes(dir.file("setup/PropDef"), "spec first 'name = \"*\"'\n");
    EXPECT_EQ(standFor("a"), std::vector<std::string>{"first"});
    writeBytes(dir.file("setup/PropDef"), "spec second 'name = \"*\"'\n");
    EXPECT_EQ(standFor("a"), std::vector<std::string>{"first"});
}

TEST_F(PropDefTest, ParameterChoosesTheFile) {
    writeBytes(dir.file("setup/PropDef"), "spec standard 'name = \"*\"'\n");
    writeBytes(dir.file("setup/empty"), "");
    writeBytes(dir.file("mine"), "spec mine 'name = \"*\"'\n");
    struct Case {
        std::optional<std::string> parameter;
        std::vector<std::string> props;
    };
    const Case cases[] = {
        {std::nullopt, {"standard"}},
        {"0", {}},
        {dir.file("mine"), {"mine"}},
    };
    IoErrors errors;
    for (const Case &c : cases) {
        PropReset();
        ParReset();
        if (c.parameter)
            ParSetStrVal("PropDef", *c.parameter);
        EXPECT_EQ(standFor("a"), c.props) << c.parameter.value_or("(none)");
    }
    EXPECT_TRUE(IoErrors::messages().empty());
}

TEST_F(PropDefTest, MissingFileGivesNoDefinitions) {
    IoErrors errors;
    EXPECT_TRUE(standFor("a").empty());
    EXPECT_EQ(IoErrors::messages().size(), 1u);
}

// Only the names in use are written, numbered anew; reading back reproduces names and sets.
TEST_F(PropTest, WrittenTablesReadBack) {
    TempDir dir;
    for (int kind : {GF_TEXT, GF_BINARY, GF_MEMORY}) {
        PropReset();
        for (const char *name : {"unused", "noe", "hsqc"})
            PropGetRef(name, 1);
        const PropTab *a = PropChange(PropNewTab(1), PropGetRef("hsqc", 0), 1);
        const PropTab *b = PropChange(PropNewTab(0), PropGetRef("noe", 0), 1);
        std::vector<std::vector<std::string>> written = {names(a), names(b)};

        std::string path = kind == GF_MEMORY ? "props" : dir.file("props");
        GFileP out = GFileOpenNew(path, kind);
        ASSERT_TRUE(out);
        ASSERT_EQ(PropDump(out.get()), 0);
        ASSERT_EQ(GFileClose(std::move(out)), 0);
        PropFreeTab(a);
        PropFreeTab(b);

        PropReset();
        GFileP in = GFileOpenRead(path);
        ASSERT_TRUE(in);
        ASSERT_EQ(PropUndumpStart(in.get()), 0) << kind;
        EXPECT_EQ(PropGetRef("noe", 0).mask, 1u << 5) << kind;
        EXPECT_EQ(PropGetRef("hsqc", 0).mask, 1u << 6) << kind;
        EXPECT_EQ(PropGetRef("unused", 0).mask, 0u) << kind;
        std::vector<std::vector<std::string>> read;
        for (int i = 0; PropFindTab(i); i++)
            read.push_back(names(PropFindTab(i)));
        EXPECT_EQ(read.size(), 2u) << kind;
        for (const auto &set : written)
            EXPECT_NE(std::find(read.begin(), read.end(), set), read.end()) << kind;
        PropUndumpEnd();
        EXPECT_EQ(PropTabCount(), 0) << kind;
    }
    GFileResetMemFiles();
}

} // namespace
