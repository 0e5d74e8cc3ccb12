/*
 * Checks the expression compiler and evaluator. ExprCompile turns a text and an ExprKind into an
 * Expr plus its result type, or returns null and leaves a message for ExprGetErrorMsg; ExprEval
 * runs a compiled Expr with or without an object handle. Object data reaches the evaluator only
 * through the ExprObjAccess callback table set by ExprSetAccess. Here that table is built over
 * plain records whose addresses serve as handles, and the global World list supplies the spectra
 * that quantors walk. The fixture installs the table before each test, and SpecReads counts number
 * reads to show how far a quantor ran.
 */
#include "data/Expr.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// A stand-in for the data model: objects are plain records, handed to the expressions as opaque
// pointers and read back by the access table below.
struct FakeSpec {
    int number = 0;
    std::string name;
    int attr = 0;
    // Property names the spectrum has; hasProp maps each one to a ref through PropNames.
    std::vector<std::string> props;
};

struct FakePeak {
    int number = 0;
    // Null for a peak without a spectrum; peakSpec then returns null, and spec.num reads as 0, as
    // AbsentObjects shows.
    const FakeSpec *spec = nullptr;
    float amp = 0, symm = 0, unif = 0, qual = 0;
    // Indexed by dimension; a dimension past the end reads as 0 through peakShift and peakWidth.
    std::vector<float> shift, width;
    int attr = 0;
    std::vector<std::string> props;
};

struct FakePrim {
    int number = 0;
    int attr = 0;
    std::vector<std::string> props;
};

// A name's index picks its bit: word index/32 and mask 1 << index%32. For example, "selected" at
// index 2 gives word 0, mask 4.
const std::vector<std::string> PropNames = {"all",     "visible", "selected", "displayed",
                                            "movable", "noe",     "hsqc"};
// Spectra in the order specNext walks them; quantors range over these, and an empty list gives
// them none.
std::vector<const FakeSpec *> World;
// Incremented by specNumber, so QuantorsStopEarly can tell how many spectra a quantor read.
int SpecReads = 0;

// Handles are the records' own addresses cast to the opaque types, and fake casts them back, so a
// handle must only reach callbacks expecting its own record type.
const DhSpec *handle(const FakeSpec &s) { return reinterpret_cast<const DhSpec *>(&s); }
const DhPeak *handle(const FakePeak &p) { return reinterpret_cast<const DhPeak *>(&p); }
const PrimStruc *handle(const FakePrim &p) { return reinterpret_cast<const PrimStruc *>(&p); }
const FakeSpec *fake(const DhSpec *s) { return reinterpret_cast<const FakeSpec *>(s); }
const FakePeak *fake(const DhPeak *p) { return reinterpret_cast<const FakePeak *>(p); }
const FakePrim *fake(const PrimStruc *p) { return reinterpret_cast<const FakePrim *>(p); }

// Serves both propGetRef at compile time and hasProp at read time, so both sides agree on the
// refs. An unknown name gives a default-constructed ref.
ExprPropRef refOf(const std::string &name) {
    for (size_t i = 0; i < PropNames.size(); ++i)
        if (PropNames[i] == name)
            return {static_cast<uint32_t>(i / 32), 1u << (i % 32)};
    return {};
}

// A property matches when one of the object's names maps to the same word with a shared mask bit.
// For props {"all", "noe"} and the ref of "noe" (index 5, mask 32), the second name matches.
bool hasProp(const std::vector<std::string> &props, ExprPropRef ref) {
    for (const std::string &p : props) {
        ExprPropRef r = refOf(p);
        if (r.word == ref.word && (r.mask & ref.mask) != 0)
            return true;
    }
    return false;
}

// Fills the callback table with lambdas that capture nothing and read each object only through
// fake.
ExprObjAccess fakeAccess() {
    ExprObjAccess a;
    a.propGetRef = [](const char *name) { return refOf(name); };
    // A null argument asks for the first spectrum. Otherwise the given one is looked up in World
    // and its successor is returned, with null after the last one or for a spectrum not in World,
    // which ends a quantor's walk.
    a.specNext = [](const DhSpec *s) -> const DhSpec * {
        if (!s)
            return World.empty() ? nullptr : handle(*World.front());
        for (size_t i = 0; i + 1 < World.size(); ++i)
            if (World[i] == fake(s))
                return handle(*World[i + 1]);
        return nullptr;
    };
    a.specNumber = [](const DhSpec *s) {
        // Counted before the read, so each number a quantor looks at adds one.
        ++SpecReads;
        return fake(s)->number;
    };
    a.specName = [](const DhSpec *s) { return fake(s)->name.c_str(); };
    a.specAttr = [](const DhSpec *s) { return fake(s)->attr; };
    a.specHasProp = [](const DhSpec *s, ExprPropRef r) { return hasProp(fake(s)->props, r); };
    a.peakSpec = [](const DhPeak *p) -> const DhSpec * {
        return fake(p)->spec ? handle(*fake(p)->spec) : nullptr;
    };
    a.peakNumber = [](const DhPeak *p) { return fake(p)->number; };
    a.peakAmp = [](const DhPeak *p) { return fake(p)->amp; };
    a.peakSymm = [](const DhPeak *p) { return fake(p)->symm; };
    a.peakUnif = [](const DhPeak *p) { return fake(p)->unif; };
    a.peakQual = [](const DhPeak *p) { return fake(p)->qual; };
    // Dimensions beyond the stored ones read as 0; with shift {10, 20.5}, shift2 gives 0.
    a.peakShift = [](const DhPeak *p, int d) {
        return d < static_cast<int>(fake(p)->shift.size()) ? fake(p)->shift[d] : 0.0f;
    };
    a.peakWidth = [](const DhPeak *p, int d) {
        return d < static_cast<int>(fake(p)->width.size()) ? fake(p)->width[d] : 0.0f;
    };
    a.peakAttr = [](const DhPeak *p) { return fake(p)->attr; };
    a.peakHasProp = [](const DhPeak *p, ExprPropRef r) { return hasProp(fake(p)->props, r); };
    a.primNumber = [](const PrimStruc *p) { return fake(p)->number; };
    a.primAttr = [](const PrimStruc *p) { return fake(p)->attr; };
    a.primHasProp = [](const PrimStruc *p, ExprPropRef r) { return hasProp(fake(p)->props, r); };
    return a;
}

class ExprTest : public ::testing::Test {
  protected:
    // Installs the fake table and empties World, so a test sees only the spectra it puts there.
    void SetUp() override {
        ExprSetAccess(fakeAccess());
        World.clear();
        SpecReads = 0;
    }
    void TearDown() override {
        // Reinstalls an empty table and empties World, so no global state keeps pointing at
        // records of the finished test.
        ExprSetAccess(ExprObjAccess{});
        World.clear();
    }

    // Reports a failed compile with its message but still returns null, so callers must check the
    // result.
    static std::unique_ptr<Expr> compile(ExprKind kind, const std::string &text) {
        ExprType type;
        auto e = ExprCompile(kind, text, type);
        if (!e)
            ADD_FAILURE() << text << ": " << ExprGetErrorMsg();
        return e;
    }

    // Compiles a boolean expression and evaluates it for one object.
    template <class Obj> static bool test(ExprKind kind, const std::string &text, const Obj &obj) {
        auto e = compile(kind, text);
        if (!e)
            return false;
        ExprResult r;
        // The result must be Bool, and a nonzero intVal counts as true.
        EXPECT_EQ(ExprEval(handle(obj), *e, r), ExprType::Bool) << text;
        return r.intVal != 0;
    }

    // Which of the objects the boolean expression is true for, by their numbers.
    template <class Obj>
    static std::vector<int> select(ExprKind kind, const std::string &text,
                                   const std::vector<Obj> &objs) {
        // Keeps the numbers of the objects the expression holds for, in input order; the
        // expression is compiled again for every object.
        std::vector<int> nums;
        for (const Obj &o : objs)
            if (test(kind, text, o))
                nums.push_back(o.number);
        return nums;
    }
};

// Constant expressions: values, types and the int/float rules.
TEST_F(ExprTest, ConstantValues) {
    // value carries both int and float expectations and is cast to the result type before
    // comparing; for String only the type is checked.
    struct Case {
        std::string text;
        ExprType type;
        double value;
    };
    const double inf = INFINITY;
    // Int division truncates toward zero and the remainder takes the dividend's sign, so -7 / 2 is
    // -3 and -7 % 3 is -1. A reversed range such as 5..1 is empty. Range ends are full sums: in "2
    // + 1 = 1 + 1..2 * 2", 3 lies in 2..4. Mixed ends such as 1..3.0 form a float range. 16777216
    // is 2^24, so adding 1 in single precision rounds back to it.
    const Case cases[] = {
        {"7 / 2", ExprType::Int, 3},
        {"7.0 / 2", ExprType::Float, 3.5},
        {"7 / 2.0", ExprType::Float, 3.5},
        {"-7 / 2", ExprType::Int, -3},
        {"7 % 3", ExprType::Int, 1},
        {"-7 % 3", ExprType::Int, -1},
        {"2 + 3 * 4", ExprType::Int, 14},
        {"(2 + 3) * 4", ExprType::Int, 20},
        {"10 - 2 - 3", ExprType::Int, 5},
        {"2 * -3", ExprType::Int, -6},
        {"-2.5 + 1", ExprType::Float, -1.5},
        {"sqrt 16", ExprType::Float, 4},
        {"sqrt(2.25) * 2", ExprType::Float, 3},
        {"log 1", ExprType::Float, 0},
        {"1.5e3", ExprType::Float, 1500},
        {"\"text\"", ExprType::String, 0},
        {"1 < 2", ExprType::Bool, 1},
        {"2.5 >= 3", ExprType::Bool, 0},
        {"2 <= 2 & 3 > 2", ExprType::Bool, 1},
        {"1 = 1.0", ExprType::Bool, 1},
        {"1 == 1", ExprType::Bool, 1},
        {"3 <> 4", ExprType::Bool, 1},
        {"3 != 3", ExprType::Bool, 0},
        {"1 < 2 & 2 < 1", ExprType::Bool, 0},
        {"1 < 2 | 2 < 1", ExprType::Bool, 1},
        {"1 < 2 && not (2 < 1)", ExprType::Bool, 1},
        {"!(1 = 2) or 1 = 2", ExprType::Bool, 1},
        // Single precision: in double 0.1 + 0.2 differs from 0.3.
        {"0.1 + 0.2 = 0.3", ExprType::Bool, 1},
        {"16777216.0 + 1 = 16777216", ExprType::Bool, 1},
        // Sets and ranges.
        {"3 = 1..5", ExprType::Bool, 1},
        {"6 = 1..5, 8", ExprType::Bool, 0},
        {"8 = 1..5, 8", ExprType::Bool, 1},
        {"8 != 1..5, 8", ExprType::Bool, 0},
        {"7 != 1..5, 8", ExprType::Bool, 1},
        {"3 = 5..1", ExprType::Bool, 0},
        {"2 = 1, 2, 3", ExprType::Bool, 1},
        {"2.5 = 1.0..2.5, 4", ExprType::Bool, 1},
        {"4.0 = 1.0..2.5, 4", ExprType::Bool, 1},
        {"3.5 = 1.0..2.5, 4", ExprType::Bool, 0},
        {"1.5 = 1.0, 2.0..3.0", ExprType::Bool, 0},
        {"2.5 = 1.0, 2.0..3.0", ExprType::Bool, 1},
        {"2.5 = 1..3.0", ExprType::Bool, 1},
        {"2.5 = 1.0..2, 5..7", ExprType::Bool, 0},
        {"6.5 = 1.0..2, 5..7", ExprType::Bool, 1},
        {"2 + 1 = 1 + 1..2 * 2", ExprType::Bool, 1},
        // Strings compare as wildcard patterns.
        {"\"abc\" = \"a*\"", ExprType::Bool, 1},
        {"\"abc\" = \"a?c\"", ExprType::Bool, 1},
        {"\"abc\" = \"ab\"", ExprType::Bool, 0},
        {"\"abc\" != \"b*\"", ExprType::Bool, 1},
        {"\"abc\" = \"[xa]b*\"", ExprType::Bool, 1},
        {"\"abc\" = \"[]bc\"", ExprType::Bool, 0},
        {"\"abcbc\" = \"*bc\"", ExprType::Bool, 1},
        {"\"ax\" = \"a[yx\"", ExprType::Bool, 1}, // "[" without "]" lists the rest
        {"\"a*\" = \"a[yx*\"", ExprType::Bool, 1},
        // Ints wrap; division and remainder by zero give 0; floats follow IEEE.
        {"2147483647 + 1", ExprType::Int, INT_MIN},
        {"-2147483647 - 1", ExprType::Int, INT_MIN},
        {"(-2147483647 - 1) / -1", ExprType::Int, INT_MIN},
        {"(-2147483647 - 1) % -1", ExprType::Int, 0},
        {"-(-2147483647 - 1)", ExprType::Int, INT_MIN},
        {"65536 * 65536", ExprType::Int, 0},
        {"7 / 0", ExprType::Int, 0},
        {"7 % 0", ExprType::Int, 0},
        {"99999999999", ExprType::Int, INT_MAX},
        {"1.0 / 0", ExprType::Float, inf},
        {"1e999", ExprType::Float, inf},
        {"1e-999", ExprType::Float, 0},
    };
    for (const Case &c : cases) {
        ExprType type;
        auto e = ExprCompile(ExprKind::None, c.text, type);
        ASSERT_TRUE(e) << c.text << ": " << ExprGetErrorMsg();
        EXPECT_EQ(type, c.type) << c.text;
        ExprResult r;
        EXPECT_EQ(ExprEval(*e, r), c.type) << c.text;
        EXPECT_EQ(r.type, c.type) << c.text;
        if (c.type == ExprType::Float) {
            // Casting the expected double to float lets 3.5, 1500 and infinity compare exactly
            // with the single-precision result.
            EXPECT_EQ(r.floatVal, static_cast<float>(c.value)) << c.text;
        } else if (c.type != ExprType::String) {
            EXPECT_EQ(r.intVal, static_cast<int>(c.value)) << c.text;
        }
        // ExprFree takes the expression by move, ending its ownership here.
        ExprFree(std::move(e));
    }
}

TEST_F(ExprTest, CompileErrors) {
    using K = ExprKind;
    struct Case {
        ExprKind kind;
        std::string text;
        std::string msg;
    };
    const Case cases[] = {
        {K::None, "1 2", "end expected"},
        {K::None, "1 + 2)", "end expected"},
        {K::None, "1 < 2 < 3", "end expected"},
        {K::None, "1 @", "end expected"},
        {K::None, "1 = 1 \"open", "end expected"},
        {K::None, "(1 + 2", ") expected"},
        {K::Spec, "exists(num = 1", ") expected"},
        {K::Spec, "exists num = 1", "( expected"},
        {K::Spec, "all", "( expected"},
        {K::Spec, "exists(spec.num = 1)", ": expected"},
        {K::Spec, "spec num", ". expected"},
        {K::None, "exists(num = 1)", "quantor not allowed"},
        {K::None, "1 = 1 & all(selected)", "quantor not allowed"},
        {K::Spec, "exists(num)", "boolean expression expected"},
        {K::Peak, "all(peak: amp)", "boolean expression expected"},
        {K::Spec, "peak.amp > 1", "peak only valid for peak"},
        {K::Prim, "peak.num = 1", "peak only valid for peak"},
        {K::Peak, "prim.num = 1", "prim only valid for prim"},
        {K::Peak, "exists(peak: prim.num = 1)", "prim only valid for prim"},
        {K::Prim, "exists(prim.num = 1)", ": expected"},
        {K::None, "num = 1", "number only defined for spec, peak and prim"},
        {K::None, "number = 1", "number only defined for spec, peak and prim"},
        {K::Peak, "name = \"x\"", "name only defined for spec"},
        {K::Prim, "name = \"x\"", "name only defined for spec"},
        {K::Peak, "peak.name = \"x\"", "name only defined for spec"},
        {K::Spec, "amp > 1e5", "amp only defined for peak"},
        {K::Spec, "symm < 0.3", "symm only defined for peak"},
        {K::Prim, "unif > 1", "unif only defined for peak"},
        {K::None, "qual > 1", "qual only defined for peak"},
        {K::Spec, "shift0 > 1", "shift0 only defined for peak"},
        {K::Spec, "shift4 > 1", "shift4 only defined for peak"},
        {K::Spec, "width1 > 1", "width1 only defined for peak"},
        {K::Peak, "spec.width3 > 1", "width3 only defined for peak"},
        {K::None, "attr = 1", "attr only defined for spec, peak and prim"},
        {K::None, "selected", "no access to property selected"},
        {K::None, "--1", "identifier expected"},
        {K::None, "- -1", "identifier expected"},
        {K::Spec, "!!selected", "identifier expected"},
        {K::None, "sqrt -4", "identifier expected"},
        {K::None, "", "identifier expected"},
        {K::None, "   ", "identifier expected"},
        {K::None, "1 +", "identifier expected"},
        {K::None, "(", "identifier expected"},
        {K::None, ")", "identifier expected"},
        {K::Spec, "spec.1", "identifier expected"},
        {K::Spec, "spec.spec.num", "identifier expected"},
        {K::None, "@", "identifier expected"},
        {K::None, "\"open", "identifier expected"},
        {K::None, "1 = \"open", "identifier expected"},
        // A zero byte would end the text early in the compiled code and misalign what follows.
        {K::Spec, std::string("name = \"n\0oesy*\" & 1 = 1", 24), "identifier expected"},
        {K::Spec, "_hidden", "identifier expected"},
        {K::None, ".5", "identifier expected"},
        {K::None, "-\"a\"", "int or float expected for -"},
        {K::None, "-(1 < 2)", "int or float expected for -"},
        {K::None, "sqrt \"a\"", "int of float expected for sqrt"},
        {K::None, "log (1 < 2)", "int of float expected for log"},
        {K::None, "!1", "boolean expected for !"},
        {K::Spec, "not num", "boolean expected for !"},
        {K::None, "\"a\" * 2", "int or float expected for *"},
        {K::None, "2 / \"a\"", "int or float expected for /"},
        {K::None, "7.0 % 2", "int expected for %"},
        {K::None, "7 % 2.0", "int expected for %"},
        {K::None, "1 + \"a\"", "int or float expected for + or -"},
        {K::None, "(1 < 2) - 1", "int or float expected for + or -"},
        {K::None, "1 = \"a\"..3", "int or float expected for .."},
        {K::None, "1 = 1, 2..\"b\"", "int or float expected for .."},
        {K::None, "1 = \"a\", 3", "int or float expected for ,"},
        {K::None, "1 = 2, \"b\"", "int or float expected for ,"},
        {K::None, "1.5 = 1, 2", "int expected for int set"},
        {K::Spec, "name = 1..2", "int expected for int set"},
        {K::Peak, "amp = 1..5, 8", "int expected for int set"},
        {K::None, "1 = 1.0, 2", "float expected for float set"},
        {K::Peak, "num = 1.0..2", "float expected for float set"},
        {K::None, "(1 < 2) = (2 < 3)", "int, float or string expected for ="},
        {K::Spec, "selected != 1", "int, float or string expected for !="},
        {K::None, "\"a\" <= \"b\"", "int or float expected for <="},
        {K::None, "\"a\" < 1", "int or float expected for <"},
        {K::None, "(1 < 2) >= 1", "int or float expected for >="},
        {K::None, "1 > \"b\"", "int or float expected for >"},
        {K::None, "1 & 2", "bool expected for &"},
        {K::Spec, "selected and num", "bool expected for &"},
        {K::None, "1 < 2 | 2", "bool expected for |"},
        {K::None, "1 = \"a\"", "different types for binary operation"},
        {K::Spec, "name != 1.5", "different types for binary operation"},
    };
    for (const Case &c : cases) {
        // Only the null result and the message are checked; type is initialized but not examined
        // after a failure.
        ExprType type = ExprType::Int;
        EXPECT_EQ(ExprCompile(c.kind, c.text, type), nullptr) << c.text;
        // The message is read right after each compile, so it belongs to that compile's failure.
        EXPECT_EQ(ExprGetErrorMsg(), c.msg) << c.text;
    }
}

// A float item in a set begun with an int could not be compared: it is rejected.
TEST_F(ExprTest, FloatItemInIntSetIsRejected) {
    // The float appears as a lone item, as the end of a later range and as the start of one, and
    // each placement fails the same way.
    for (const char *text : {"1 = 1, 2.5", "1 = 1..2, 3..4.5", "1 = 1, 2.0..3"}) {
        ExprType type;
        EXPECT_EQ(ExprCompile(ExprKind::None, text, type), nullptr) << text;
        EXPECT_STREQ(ExprGetErrorMsg(), "int expected for int set") << text;
    }
}

TEST_F(ExprTest, ResultTypesOfObjectExpressions) {
    using K = ExprKind;
    using T = ExprType;
    struct Case {
        ExprKind kind;
        std::string text;
        ExprType type;
    };
    // An unknown property name still compiles, as a Bool that no object has, and spec.num compiles
    // even for kind None.
    const Case cases[] = {
        {K::Spec, "num", T::Int},
        {K::Spec, "number + 1", T::Int},
        {K::Spec, "name", T::String},
        {K::Spec, "attr", T::Int},
        {K::Spec, "selected", T::Bool},
        {K::Spec, "undefinedprop", T::Bool},
        {K::Peak, "amp", T::Float},
        {K::Peak, "shift2 - shift0", T::Float},
        {K::Peak, "width4 * 2", T::Float},
        {K::Peak, "spec.name", T::String},
        {K::Peak, "peak.num", T::Int},
        {K::Prim, "prim.attr", T::Int},
        {K::None, "spec.num", T::Int},
        {K::Prim, "spec.selected", T::Bool},
        {K::Spec, "exists(selected)", T::Bool},
        {K::Spec, "all(peak: amp > 1)", T::Bool},
        {K::Prim, "exists(prim: prim.num = 1)", T::Bool},
    };
    for (const Case &c : cases) {
        // Starting from Bool shows that the Int, Float and String results were written by the
        // compile; e->type must carry the same type.
        ExprType type = T::Bool;
        auto e = ExprCompile(c.kind, c.text, type);
        ASSERT_TRUE(e) << c.text << ": " << ExprGetErrorMsg();
        EXPECT_EQ(type, c.type) << c.text;
        EXPECT_EQ(e->type, c.type) << c.text;
    }
}

TEST_F(ExprTest, SpectrumExpressions) {
    // Each record is number, name, attr and property names.
    std::vector<FakeSpec> specs = {
        {1, "noesy_800", 0, {"all", "visible", "selected"}},
        {2, "noesy_600", 3, {"all", "visible", "noe"}},
        {3, "hsqc", 0, {"all", "selected", "hsqc"}},
    };
    using K = ExprKind;
    EXPECT_EQ(select(K::Spec, "name = \"noesy*\"", specs), (std::vector<int>{1, 2}));
    // "noesy_?00" matches spectra 1 and 2, and !selected drops 1.
    EXPECT_EQ(select(K::Spec, "name = \"noesy_?00\" & !selected", specs), (std::vector<int>{2}));
    EXPECT_EQ(select(K::Spec, "name != \"*800\"", specs), (std::vector<int>{2, 3}));
    EXPECT_EQ(select(K::Spec, "num = 1, 3", specs), (std::vector<int>{1, 3}));
    EXPECT_EQ(select(K::Spec, "selected", specs), (std::vector<int>{1, 3}));
    // not binds tighter than |: spectrum 3 is not visible and spectrum 2 has noe, giving {2, 3}.
    EXPECT_EQ(select(K::Spec, "not visible | noe", specs), (std::vector<int>{2, 3}));
    EXPECT_EQ(select(K::Spec, "spec.hsqc", specs), (std::vector<int>{3}));
    EXPECT_EQ(select(K::Spec, "attr = 3", specs), (std::vector<int>{2}));
    // num * 2 gives 2, 4 and 6, and only 4 and 6 exceed 3.
    EXPECT_EQ(select(K::Spec, "spec.num * 2 > 3", specs), (std::vector<int>{2, 3}));
    // An undefined name is a property that no object has.
    EXPECT_EQ(select(K::Spec, "nosuchprop", specs), std::vector<int>{});
    EXPECT_EQ(select(K::Spec, "!nosuchprop", specs), (std::vector<int>{1, 2, 3}));
}

TEST_F(ExprTest, PeakExpressions) {
    FakeSpec hsqc{1, "hsqc_1", 0, {"all", "selected"}};
    FakeSpec noesy{2, "noesy", 0, {"all"}};
    std::vector<FakePeak> peaks;
    // Peak i has amp i times 30000, symm i times 0.05 and shift0 10 times i. Odd peaks have qual 1
    // and even ones 0.25. Peaks 1 to 6 lie in hsqc and 7 to 10 in noesy.
    for (int i = 1; i <= 10; ++i) {
        FakePeak p;
        p.number = i;
        p.spec = i <= 6 ? &hsqc : &noesy;
        p.amp = i * 3e4f;
        p.symm = i * 0.05f;
        p.unif = 0.5f;
        p.qual = i % 2 ? 1.0f : 0.25f;
        p.shift = {10.0f * i, 20.5f};
        p.width = {1.5f, 2.0f};
        p.attr = i == 4 ? 7 : 0;
        if (i == 2 || i == 9)
            p.props = {"selected"};
        peaks.push_back(p);
    }
    using K = ExprKind;
    using V = std::vector<int>;
    // amp exceeds 1e5 from peak 4 (120000) on, and symm stays below 0.3 up to peak 5, leaving {4,
    // 5}.
    EXPECT_EQ(select(K::Peak, "amp > 1e5 & symm < 0.3", peaks), (V{4, 5}));
    EXPECT_EQ(select(K::Peak, "num = 1..5, 8", peaks), (V{1, 2, 3, 4, 5, 8}));
    EXPECT_EQ(select(K::Peak, "num != 1..5", peaks), (V{6, 7, 8, 9, 10}));
    // 1.0e5..1.6e5 holds peaks 4 (120000) and 5 (150000), and 270000 is peak 9's amp.
    EXPECT_EQ(select(K::Peak, "amp = 1.0e5..1.6e5, 270000", peaks), (V{4, 5, 9}));
    EXPECT_EQ(select(K::Peak, "spec.name = \"hsqc*\"", peaks), (V{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(select(K::Peak, "spec.selected & !selected", peaks), (V{1, 3, 4, 5, 6}));
    EXPECT_EQ(select(K::Peak, "peak.selected", peaks), (V{2, 9}));
    // Only peaks 7 to 10 lie in spectrum 2, and of these the even ones have qual 0.25, below unif
    // 0.5.
    EXPECT_EQ(select(K::Peak, "spec.num = 2 & qual < unif", peaks), (V{8, 10}));
    EXPECT_EQ(select(K::Peak, "shift0 >= 80.0 | shift0 = 10", peaks), (V{1, 8, 9, 10}));
    // shift2 and width4 lie past the two stored dimensions and read as 0 for all ten peaks.
    EXPECT_EQ(select(K::Peak, "shift1 = 20.5 & shift2 = 0", peaks).size(), 10u);
    EXPECT_EQ(select(K::Peak, "width0 + width1 = 3.5 & width4 = 0", peaks).size(), 10u);
    EXPECT_EQ(select(K::Peak, "attr = 7", peaks), (V{4}));
    // sqrt(4) is 2, and log is natural: log(10), about 2.303, passes 2.2 while log(9), about
    // 2.197, does not.
    EXPECT_EQ(select(K::Peak, "sqrt(num) = 2 | log(num) > 2.2", peaks), (V{4, 10}));
}

TEST_F(ExprTest, PrimitiveExpressions) {
    std::vector<FakePrim> prims = {{1, 0, {"all", "visible"}},
                                   {2, 4, {"all", "selected"}},
                                   {3, 4, {"all", "visible", "selected"}}};
    using K = ExprKind;
    using V = std::vector<int>;
    EXPECT_EQ(select(K::Prim, "num = 2", prims), (V{2}));
    // Only primitive 3 has both selected and visible.
    EXPECT_EQ(select(K::Prim, "prim.selected & visible", prims), (V{3}));
    EXPECT_EQ(select(K::Prim, "attr = 4", prims), (V{2, 3}));
    // A primitive expression has no spectrum: it reads as number 0 and an empty name.
    EXPECT_EQ(select(K::Prim, "spec.num = 0 & spec.name = \"\" & !spec.visible", prims),
              (V{1, 2, 3}));
}

TEST_F(ExprTest, Quantors) {
    FakeSpec a{1, "noesy", 0, {"all", "visible", "selected"}};
    FakeSpec b{2, "hsqc", 0, {"all", "visible"}};
    FakeSpec c{3, "tocsy", 0, {"all"}};
    // Quantors walk World whatever spectrum the expression is evaluated for, so exists(name =
    // "hsqc") holds for c.
    World = {&a, &b, &c};
    using K = ExprKind;
    EXPECT_TRUE(test(K::Spec, "exists(name = \"hsqc\")", c));
    EXPECT_FALSE(test(K::Spec, "exists(name = \"cosy\")", c));
    EXPECT_TRUE(test(K::Spec, "all(num > 0)", c));
    EXPECT_FALSE(test(K::Spec, "all(visible)", a));
    EXPECT_TRUE(test(K::Spec, "exists(spec: selected & num != 2)", b));
    EXPECT_TRUE(test(K::Spec, "all(exists(num = 3))", a));
    // all(num = 3) fails at a, so no spectrum makes the outer exists true.
    EXPECT_FALSE(test(K::Spec, "exists(all(num = 3))", a));
    // After the quantor the expression's own spectrum is current again.
    EXPECT_TRUE(test(K::Spec, "exists(num = 3) & num = 1", a));
    EXPECT_TRUE(test(K::Spec, "all(num > 0) & num = 2 & exists(num = 1)", b));
    EXPECT_EQ(select(K::Spec, "exists(num = 3) & selected", std::vector<FakeSpec>{a, b, c}),
              (std::vector<int>{1}));

    FakePeak p;
    p.number = 5;
    p.spec = &b;
    p.amp = 8.0f;
    // Outside any quantor, num is the peak's own number 5 and spec.num is its spectrum's number.
    EXPECT_TRUE(test(K::Peak, "exists(num = 1) & spec.num = 2 & num = 5", p));
    // A peak quantor still ranges over the spectra; its peak is the expression's own.
    EXPECT_TRUE(test(K::Peak, "all(peak: amp > 5 & peak.num = 5)", p));
    EXPECT_TRUE(test(K::Peak, "exists(peak: spec.name = \"toc*\" & amp = 8)", p));
    // In a spectrum expression there is no peak: amp reads as 0.
    EXPECT_FALSE(test(K::Spec, "exists(peak: amp = 8)", a));
    EXPECT_TRUE(test(K::Spec, "all(peak: amp = 0)", a));
}

TEST_F(ExprTest, QuantorsStopEarly) {
    FakeSpec a{1, "a", 0, {}}, b{2, "b", 0, {}}, c{3, "c", 0, {}};
    World = {&a, &b, &c};
    // exists stops at a, the first spectrum, after one number read.
    EXPECT_TRUE(test(ExprKind::Spec, "exists(num = 1)", a));
    EXPECT_EQ(SpecReads, 1);
    SpecReads = 0;
    // all reads a, then b fails num != 2 and the walk stops, so there are two reads.
    EXPECT_FALSE(test(ExprKind::Spec, "all(num != 2)", a));
    EXPECT_EQ(SpecReads, 2);
}

TEST_F(ExprTest, QuantorsWithoutSpectra) {
    FakeSpec a{1, "a", 0, {}};
    // World is empty, so exists over no spectra is false and all is true.
    EXPECT_FALSE(test(ExprKind::Spec, "exists(num > 0)", a));
    EXPECT_TRUE(test(ExprKind::Spec, "all(num < 0)", a));
    EXPECT_TRUE(test(ExprKind::Spec, "all(exists(num > 0)) & !exists(all(num < 0))", a));
}

// Absent objects and an empty access table read as 0, false and an empty name.
TEST_F(ExprTest, AbsentObjects) {
    using K = ExprKind;
    // With kind None and no object, the absent spectrum reads number 0, attr 0, no properties and
    // the empty name, which "*" still matches.
    for (const char *text : {"spec.num = 0", "spec.name = \"\"", "spec.name = \"*\"",
                             "!spec.selected", "spec.attr = 0"}) {
        auto e = compile(K::None, text);
        ASSERT_TRUE(e);
        ExprResult r;
        EXPECT_EQ(ExprEval(*e, r), ExprType::Bool);
        EXPECT_EQ(r.intVal, 1) << text;
    }
    FakePeak orphan;
    orphan.number = 4;
    // orphan has no spectrum, so spec.num is 0 while its own number 4 is still read.
    EXPECT_TRUE(test(K::Peak, "spec.num = 0 & num = 4", orphan));

    FakeSpec s{2, "noesy", 1, {"selected"}};
    // With an empty table, even s's number 2, attr 1, name and property read as defaults, and
    // exists finds no spectra.
    ExprSetAccess(ExprObjAccess{});
    EXPECT_TRUE(test(K::Spec, "num = 0 & attr = 0 & name = \"\" & !selected", s));
    EXPECT_FALSE(test(K::Spec, "exists(num = 0)", s));
}

// The same compiled expression gives each object its own answer, also after other compiles.
TEST_F(ExprTest, CompiledExpressionsAreReusable) {
    FakeSpec a{1, "a", 0, {}}, b{2, "b", 0, {}};
    ExprType type;
    auto first = ExprCompile(ExprKind::Spec, "num = 2", type);
    ASSERT_TRUE(first);
    // Compiling a second, longer expression must leave the first one's compiled code intact.
    auto second = ExprCompile(ExprKind::Spec, "num = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10", type);
    ASSERT_TRUE(second);
    ExprResult r;
    ExprEval(handle(a), *first, r);
    EXPECT_EQ(r.intVal, 0);
    ExprEval(handle(b), *first, r);
    EXPECT_EQ(r.intVal, 1);
    ExprEval(handle(b), *second, r);
    EXPECT_EQ(r.intVal, 1);
}

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Long, deep and broken texts end in a message or a value, never in a crash.
TEST_F(ExprTest, BadAndLargeInput) {
    struct Case {
        ExprKind kind;
        std::string text;
        std::string msg; // empty: compiles
    };
    // Nesting depth is limited: 100 parentheses or 100 nested exists compile, and 101 fail. A
    // chain of 5000 additions is not nested and compiles. Strings, identifiers and digit runs of
    // 10000 bytes compile too.
    const Case cases[] = {
        {ExprKind::None, repeat("(", 100) + "1" + repeat(")", 100), ""},
        {ExprKind::None, repeat("(", 101) + "1" + repeat(")", 101), "identifier expected"},
        {ExprKind::None, repeat("(", 10000), "identifier expected"},
        {ExprKind::None, repeat("(", 99) + "1" + repeat(")", 98), ") expected"},
        {ExprKind::Spec, repeat("exists(", 100) + "selected" + repeat(")", 100), ""},
        {ExprKind::Spec, repeat("exists(", 101) + "selected" + repeat(")", 101), "( expected"},
        {ExprKind::Spec, repeat("(exists(", 50) + "num" + repeat("))", 50),
         "boolean expression expected"},
        {ExprKind::None, repeat("-", 10000), "identifier expected"},
        {ExprKind::None, repeat("!", 10000), "identifier expected"},
        {ExprKind::None, "\"" + repeat("x", 10000), "identifier expected"},
        {ExprKind::None, "\"" + repeat("x", 10000) + "\" = \"x*\"", ""},
        {ExprKind::Spec, repeat("p", 10000), ""},
        {ExprKind::None, repeat("9", 10000), ""},
        {ExprKind::None, "1." + repeat("9", 10000), ""},
        {ExprKind::None, "1 = " + repeat("1..2, ", 2000) + "3", ""},
        {ExprKind::None, repeat("1 + ", 5000) + "1", ""},
        {ExprKind::None, repeat("1 + ", 5000), "identifier expected"},
        {ExprKind::None, repeat("1 < 2 & ", 2000) + "1", "bool expected for &"},
        {ExprKind::None, std::string("1 +\0 2", 6), "identifier expected"},
        {ExprKind::None, "\xff\xfe", "identifier expected"},
        {ExprKind::None, "1 \xc3\xa9", "end expected"},
    };
    for (const Case &c : cases) {
        ExprType type;
        auto e = ExprCompile(c.kind, c.text, type);
        // Labels are cut to 40 bytes so failure messages stay short.
        std::string label = c.text.substr(0, 40);
        if (c.msg.empty()) {
            ASSERT_TRUE(e) << label << ": " << ExprGetErrorMsg();
            ExprResult r;
            FakeSpec s{1, "s", 0, {"selected"}};
            // Only that evaluation returns is checked; the record gives property reads an object.
            ExprEval(handle(s), *e, r);
        } else {
            EXPECT_EQ(e, nullptr) << label;
            EXPECT_EQ(ExprGetErrorMsg(), c.msg) << label;
        }
    }

    ExprType type;
    auto sum = ExprCompile(ExprKind::None, repeat("1 + ", 5000) + "1", type);
    ASSERT_TRUE(sum);
    ExprResult r;
    ExprEval(*sum, r);
    // 5000 ones plus the final one make 5001.
    EXPECT_EQ(r.intVal, 5001);
    auto set = ExprCompile(ExprKind::None, "3 = " + repeat("1..2, ", 2000) + "3", type);
    ASSERT_TRUE(set);
    ExprEval(*set, r);
    // 3 lies outside all 2000 copies of 1..2 and matches only the last item.
    EXPECT_EQ(r.intVal, 1);

    // Random bytes: whatever compiles also evaluates.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    // Symbols, digits and keyword letters, so that even rounds get past the scanner into the
    // parser.
    const std::string alphabet = "()+-*/%=!<>|&.,:\" 0123456789e.numamp";
    for (int round = 0; round < 300; ++round) {
        std::string text;
        // Lengths grow by 30 per round, from 1 up to 8971 bytes. Odd rounds use raw bytes and even
        // rounds the alphabet.
        int len = 1 + round * 30;
        for (int i = 0; i < len; ++i)
            text += round % 2 ? static_cast<char>(byte(rng))
                              : alphabet[static_cast<size_t>(byte(rng)) % alphabet.size()];
        for (ExprKind kind : {ExprKind::None, ExprKind::Spec, ExprKind::Peak}) {
            auto e = ExprCompile(kind, text, type);
            if (e) {
                FakePeak p;
                // A default peak has no spectrum and empty vectors, so its reads fall back to
                // defaults.
                ExprEval(handle(p), *e, r);
            } else {
                // A rejected text must leave a non-empty message.
                EXPECT_STRNE(ExprGetErrorMsg(), "");
            }
        }
    }
}

// A text that ends inside a longer buffer is read only up to its end.
TEST_F(ExprTest, TextViewEndsTheExpression) {
    std::string buf = "7 / 2.5\"";
    ExprType type;
    // The first five bytes are "7 / 2" and the view ends before ".5", so the result is int 3
    // rather than 2.8. Four bytes end after "/" and fail.
    auto e = ExprCompile(ExprKind::None, std::string_view(buf).substr(0, 5), type);
    ASSERT_TRUE(e);
    ExprResult r;
    ExprEval(*e, r);
    EXPECT_EQ(r.type, ExprType::Int);
    EXPECT_EQ(r.intVal, 3);
    EXPECT_EQ(ExprCompile(ExprKind::None, std::string_view(buf).substr(0, 4), type), nullptr);
    EXPECT_STREQ(ExprGetErrorMsg(), "identifier expected");
}

} // namespace
