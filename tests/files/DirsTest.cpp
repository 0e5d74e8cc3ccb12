/*
 * Tests the directory lookups: the program directory taken from an environment variable or a
 * fallback path, the setup directory beneath it, and setup files chosen by a parameter with a
 * fallback to the setup directory. It also covers the user directory created under HOME, the
 * current directory and the result of OsSystem. The Dirs fixture clears both the directory state
 * and the parameter store before and after each test, because the lookups keep their results
 * between calls and read parameters. EnvVar changes one environment variable for a scope and puts
 * the earlier state back. While an IoErrors object lives, its messages() holds the reported I/O
 * errors, so a test can count them.
 */
#include "files/Dirs.h"

#include "files/ParHandler.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <unistd.h>

namespace {

// Sets an environment variable for one test and restores it afterwards.
class EnvVar {
  public:
    // The old value is saved before anything changes so the destructor can restore it. A null
    // value removes the variable instead of setting it.
    EnvVar(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // An empty old_ means the variable did not exist before, so it is removed again rather than
    // set to an empty text.
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char *name_;
    std::optional<std::string> old_;
};

// Resets in both SetUp and TearDown so no program, setup or user directory found by one test is
// seen by the next.
class Dirs : public testing::Test {
  protected:
    void SetUp() override {
        DirsReset();
        ParReset();
    }
    void TearDown() override {
        DirsReset();
        ParReset();
    }
    TempDir dir;
};

// While the variable is set, its value wins over the fallback path; once the scope ends it is gone
// and the fallback "/usr/peltrix" is used.
TEST_F(Dirs, ProgramAndSetupDirectories) {
    {
        EnvVar home("PELTRIX_TEST_HOME", dir.path().c_str());
        ProgDirSet("PELTRIX_TEST_HOME", "/usr/peltrix");
        EXPECT_EQ(ProgDirGet(), dir.path());
    }
    ProgDirSet("PELTRIX_TEST_HOME", "/usr/peltrix");
    EXPECT_EQ(ProgDirGet(), "/usr/peltrix");
    // The setup directory is the program directory joined with the name, with a slash at the end:
    // "/usr/peltrix" and "setup" give "/usr/peltrix/setup/".
    SetupSetDir("setup");
    EXPECT_EQ(SetupGetDir(), "/usr/peltrix/setup/");
}

// The first word of a setup file tells which one was opened.
TEST_F(Dirs, SetupFilesFollowTheirParameterOrFallBack) {
    namespace fs = std::filesystem;
    fs::create_directories(dir.file("prog/setup"));
    fs::create_directories(dir.file("mymenus"));
    fs::create_directories(dir.file("emptymenus"));
    writeBytes(dir.file("prog/setup/MenuBar"), "setup-menubar");
    writeBytes(dir.file("prog/setup/PropDef"), "setup-propdef");
    writeBytes(dir.file("prog/setup/empty"), "setup-empty");
    writeBytes(dir.file("mymenus/MenuBar"), "my-menubar");
    writeBytes(dir.file("myprops"), "my-propdef");
    // The program directory becomes the temporary "prog", so the setup directory is "prog/setup/".
    EnvVar prog("PELTRIX_TEST_HOME", dir.file("prog").c_str());
    ProgDirSet("PELTRIX_TEST_HOME", "/usr/peltrix");
    SetupSetDir("setup");

    // With inDirectory true the parameter names a directory that holds fileName; with false it
    // names the file itself, as "mymenus" gives "mymenus/MenuBar" but "myprops" is opened as is.
    struct Case {
        const char *parameter;
        std::optional<std::string> value;
        const char *fileName;
        bool inDirectory;
        std::string expectedPath;
        const char *content;
    };
    const Case cases[] = {
        {"MenuDir", std::nullopt, "MenuBar", true, "prog/setup/MenuBar", "setup-menubar"},
        {"MenuDir", dir.file("mymenus"), "MenuBar", true, "mymenus/MenuBar", "my-menubar"},
        {"MenuDir", dir.file("emptymenus"), "MenuBar", true, "prog/setup/MenuBar", "setup-menubar"},
        {"PropDef", std::nullopt, "PropDef", false, "prog/setup/PropDef", "setup-propdef"},
        {"PropDef", "0", "PropDef", false, "prog/setup/empty", "setup-empty"},
        {"PropDef", dir.file("myprops"), "PropDef", false, "myprops", "my-propdef"},
        {"PropDef", dir.file("missing"), "PropDef", false, "prog/setup/PropDef", "setup-propdef"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.value.value_or("(undefined)"));
        // Each case starts from an undefined parameter so a value set by an earlier case cannot
        // carry over.
        ParUndefine(test.parameter);
        if (test.value)
            ParSetStrVal(test.parameter, *test.value);
        IoErrors errors;
        // The name the lookup reports and the file it opens must agree. A directory without the
        // file, a missing file, and the value "0" (which gives "prog/setup/empty") all fall back
        // without an error.
        EXPECT_EQ(SetupGetName(test.parameter, test.fileName, test.inDirectory),
                  dir.file(test.expectedPath));
        GFileP file = SetupOpen(test.parameter, test.fileName, test.inDirectory);
        ASSERT_TRUE(file);
        std::string word;
        EXPECT_EQ(GFileReadStr(file.get(), word), 0);
        EXPECT_EQ(word, test.content);
        EXPECT_TRUE(errors.messages().empty()) << "a fallback is not an error";
    }

    // Without the file in the setup directory either, the lookup fails with a report.
    IoErrors errors;
    // MenuDir still names "emptymenus" from the third case, and neither that directory nor the
    // setup directory holds "Buttons", so exactly one error is reported.
    EXPECT_FALSE(SetupOpen("MenuDir", "Buttons", true));
    EXPECT_EQ(errors.messages().size(), 1u);
}

TEST_F(Dirs, FirstStartCreatesTheUserDirectory) {
    EnvVar home("HOME", dir.path().c_str());
    EXPECT_EQ(HomeDirGet(), dir.path());
    // The first argument names a directory that does not exist; the user directory still ends up
    // under HOME and is created.
    UserFileSetDir("/nonexistent", "peltrix");
    EXPECT_EQ(UserFileGetDir(), dir.file("peltrix/"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("peltrix")));
    EXPECT_EQ(UserFileGetName("par"), dir.file("peltrix/par"));

    // Writing and then appending must give both lines in order.
    GFileP out = UserFileOpenWrite("history", GF_TEXT);
    ASSERT_TRUE(out);
    GFileWriteLine(out.get(), "Segment");
    GFileClose(std::move(out));
    GFileP append = UserFileOpenAppend("history");
    GFileWriteLine(append.get(), "Quit");
    GFileClose(std::move(append));
    EXPECT_EQ(readBytes(dir.file("peltrix/history")), "Segment\nQuit\n");

    // The next start finds the directory and its files.
    DirsReset();
    IoErrors errors;
    // After a reset the same call finds the existing directory and reports nothing.
    UserFileSetDir("/nonexistent", "peltrix");
    GFileP in = UserFileOpenRead("history");
    std::string line;
    ASSERT_TRUE(in);
    EXPECT_EQ(GFileReadLine(in.get(), line, 100), 0);
    EXPECT_EQ(line, "Segment");
    EXPECT_TRUE(errors.messages().empty());
}

// HOME names a plain file, so the user directory cannot be made under it. One error is reported
// and later opens fail.
TEST_F(Dirs, UserDirectoryThatCannotBeMadeIsReported) {
    writeBytes(dir.file("file"), "");
    EnvVar home("HOME", dir.file("file").c_str());
    IoErrors errors;
    UserFileSetDir("/nonexistent", "peltrix");
    EXPECT_EQ(errors.messages().size(), 1u);
    EXPECT_FALSE(UserFileOpenWrite("par", GF_TEXT));
}

// Two 200-character components make a path of more than 400 characters. The second call runs after
// the old directory is restored and still returns the deep path, so the first result is kept.
TEST_F(Dirs, CurrentDirectoryOfAnyLengthIsFoundOnce) {
    std::string deep = dir.file(std::string(200, 'd') + "/" + std::string(200, 'e'));
    std::filesystem::create_directories(deep);
    std::string before = std::filesystem::current_path();
    std::filesystem::current_path(deep);
    std::string found = CurrDirGet();
    std::filesystem::current_path(before);
    EXPECT_EQ(found, std::filesystem::canonical(deep).string());
    EXPECT_EQ(CurrDirGet(), found);
}

// OsSystem gives 1 for a zero exit status and 0 both for a nonzero exit and for a shell killed by
// a signal.
TEST(Os, SystemTellsSuccessFromFailure) {
    EXPECT_EQ(OsSystem("true"), 1);
    EXPECT_EQ(OsSystem("exit 3"), 0);
    EXPECT_EQ(OsSystem("kill -9 $$"), 0);
}

} // namespace
