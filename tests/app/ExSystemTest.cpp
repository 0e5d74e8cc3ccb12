// The commands that manage the program as a whole: the cache limit, the setup paths and macro
// files run from the current or the program directory.
#include "app/ExSystem.h"

#include "files/Dirs.h"
#include "files/ParHandler.h"
#include "spectrum/BlockTab.h"
#include "tests/app/CmdFixture.h"

#include <fstream>
#include <unistd.h>

namespace {

class ExSystemTest : public CmdFixture {
  protected:
    void SetUp() override {
        CmdFixture::SetUp();
        limit = BlockGetMemLimit();
        for (const char *name : {"PropDef", "MenuDir", "ColorList"})
            ParUndefine(name);
    }
    void TearDown() override {
        BlockSetMemLimit(limit);
        for (const char *name : {"PropDef", "MenuDir", "ColorList"})
            ParUndefine(name);
        DirsReset();
        CmdFixture::TearDown();
    }

    void writeMacro(const std::string &path, const std::string &text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
    }

    size_t limit = 0;
};

TEST_F(ExSystemTest, MemorySetsTheCacheLimitInMegabytes) {
    for (int mb : {16, 1, 4}) {
        EXPECT_EQ(exec("Memory " + std::to_string(mb)), 0) << err;
        EXPECT_EQ(BlockGetMemLimit(), static_cast<size_t>(mb) << 20);
    }
    // No room for a block: refused, the limit stays.
    EXPECT_EQ(exec("Memory 0"), 2);
    EXPECT_NE(err.find("ERROR (Memory): "), std::string::npos) << err;
    EXPECT_EQ(BlockGetMemLimit(), size_t{4} << 20);
}

TEST_F(ExSystemTest, PathNamesSetAndClearTheSetupPaths) {
    EXPECT_EQ(exec("PathNames '/p/PropDef' '/m' '/c d/ColorList'"), 0) << err;
    EXPECT_EQ(ParGetStrVal("PropDef"), "/p/PropDef");
    EXPECT_EQ(ParGetStrVal("MenuDir"), "/m");
    EXPECT_EQ(ParGetStrVal("ColorList"), "/c d/ColorList");
    // An empty value removes its parameter; the others are set anew.
    EXPECT_EQ(exec("PathNames '/q' '' '/c'"), 0) << err;
    EXPECT_EQ(ParGetStrVal("PropDef"), "/q");
    EXPECT_FALSE(ParDefined("MenuDir"));
    EXPECT_EQ(ParGetStrVal("ColorList"), "/c");
    EXPECT_EQ(exec("PathNames '' '' ''"), 0) << err;
    for (const char *name : {"PropDef", "MenuDir", "ColorList"})
        EXPECT_FALSE(ParDefined(name)) << name;
}

TEST_F(ExSystemTest, MacroCommandsRunTheChosenFile) {
    const std::string cwd = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    DirsReset();
    ProgDirSet(nullptr, dir.file("prog").c_str());
    writeMacro(dir.file("sub/start.mac"), "Memory 5\n");
    writeMacro(dir.file("prog/macros/std.mac"), "Memory 6\n");
    writeMacro(dir.file("prog/macros/sub/start.mac"), "Memory 7\n");
    writeMacro(dir.file("abs.mac"), "Memory 8\n");
    writeMacro(dir.file("bad.mac"), "Memory 9\nMemory 0\nMemory 10\n");
    struct Case {
        std::string line;
        int result, megabytes;
    };
    const Case cases[] = {
        {"XMacUser sub/start.mac", 0, 5},           // relative to the current directory
        {"XMacStand std.mac", 0, 6},                // relative to the program's macros
        {"XMacStand sub/start.mac", 0, 7},          // the same name, the other directory
        {"XMacStand " + dir.file("abs.mac"), 0, 8}, // absolute names stay as they are
        {"XMacUser " + dir.file("abs.mac"), 0, 8},
        {"XMacUser bad.mac", 2, 9}, // the macro's result; it stops at the failing line
    };
    for (const Case &c : cases) {
        BlockSetMemLimit(1);
        EXPECT_EQ(exec(c.line), c.result) << c.line << "\n" << err;
        EXPECT_EQ(BlockGetMemLimit(), static_cast<size_t>(c.megabytes) << 20) << c.line;
    }
    // A file that is not there runs nothing.
    BlockSetMemLimit(1);
    EXPECT_NE(exec("XMacUser none.mac"), 0);
    EXPECT_EQ(BlockGetMemLimit(), 1u);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
}

} // namespace
