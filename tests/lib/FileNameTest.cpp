/*
 * Checks how a file name splits into a directory part up to and including the last slash, a base,
 * and an extension after the last dot of the final component.
 */
#include "lib/FileName.h"

#include <gtest/gtest.h>

namespace {

// A dot inside a directory name is ignored and a trailing dot gives an empty extension. A leading
// dot makes the rest of the name the extension, as .hidden shows.
TEST(FileName, SplitsTheFinalComponent) {
    struct Case {
        const char *name;
        const char *path;
        const char *base;
        const char *ext;
    };
    const Case cases[] = {
        {"dir/name.ext", "dir/", "name", "ext"},
        {"name", "", "name", ""},
        {"/a/b.c/name", "/a/b.c/", "name", ""},
        {"a.b/c.d.e", "a.b/", "c.d", "e"},
        {"dir/", "dir/", "", ""},
        {"name.", "", "name", ""},
        {".hidden", "", "", "hidden"},
        {"", "", "", ""},
        {"/", "/", "", ""},
        {"/x.y", "/", "x", "y"},
    };
    for (const auto &c : cases) {
        DStr s;
        DStrAssignStr(&s, c.name);
        FileNamePath(&s);
        EXPECT_STREQ(DStrToStr(&s), c.path) << "path of " << c.name;
        DStrAssignStr(&s, c.name);
        FileNameBase(&s);
        EXPECT_STREQ(DStrToStr(&s), c.base) << "base of " << c.name;
        DStrAssignStr(&s, c.name);
        FileNameExt(&s);
        EXPECT_STREQ(DStrToStr(&s), c.ext) << "ext of " << c.name;
    }
}

} // namespace
