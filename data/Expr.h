// Selection expressions: compiles a text for an object kind into code for a small stack machine,
// checking types on the way, and evaluates the code for spectra, peaks or primitives. The objects
// are read through ExprObjAccess, a table of functions the data model fills in.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

struct DhSpec;
struct DhPeak;
struct PrimStruc;

enum class ExprKind : int { None = 0, Spec = 1, Peak = 2, Prim = 3 };

enum class ExprType : int { Bool = 0, Int = 1, Float = 2, IntSet = 3, FloatSet = 4, String = 5 };

// Code words. The operands of the set tests and the pushes follow them inline.
enum class ExprOp : uint32_t {
    IntAdd = 1,
    IntSub = 2,
    IntMul = 3,
    IntDiv = 4,
    IntRem = 5,
    IntNeg = 6,
    FloatAdd = 7,
    FloatSub = 8,
    FloatMul = 9,
    FloatDiv = 10,
    FloatNeg = 11,
    Sqrt = 12,
    Log = 13,
    Dup = 14,
    IntToFloat = 15,      // the top
    IntToFloatBelow = 16, // the value below the top
    IntEq = 17,
    IntNe = 18,
    IntLe = 19,
    IntLt = 20,
    IntGe = 21,
    IntGt = 22,
    IntInSet = 23,    // operand: number of ranges
    IntNotInSet = 24, // operand: number of ranges
    FloatEq = 25,
    FloatNe = 26,
    FloatLe = 27,
    FloatLt = 28,
    FloatGe = 29,
    FloatGt = 30,
    FloatInSet = 31,    // operand: number of ranges
    FloatNotInSet = 32, // operand: number of ranges
    StrMatch = 33,
    StrNoMatch = 34,
    Or = 35,
    And = 36,
    Not = 37,
    PushInt = 38,    // operand: the value
    PushFloat = 39,  // operand: the float's bits
    PushString = 40, // operand: the text, zero-terminated, padded to whole words
    PushProp = 41,   // operands: word index and bit mask of the property
    Exists = 42,     // followed by a sub-expression with its own End
    All = 43,
    OfSpec = 44, // the next attribute reads the spectrum / peak / primitive
    OfPeak = 45,
    OfPrim = 46,
    Number = 47,
    Name = 48,
    Amp = 49,
    Symm = 50,
    Unif = 51,
    Qual = 52,
    Shift0 = 53, // Shift0 + d for dimension d, d < 5
    Width0 = 58, // Width0 + d for dimension d, d < 5
    Attr = 63,
    End = 64,
};

// A property reference as the property tables hand it out: word index and bit mask. A name that
// is not defined has the mask 0, which no object has.
struct ExprPropRef {
    uint32_t word = 0;
    uint32_t mask = 0;
};

// How expressions see the data model. A slot left empty reads as an absent value (0, false or
// an empty name); the evaluator never passes a null object to a slot.
struct ExprObjAccess {
    // Looks a name up without defining it.
    ExprPropRef (*propGetRef)(const char *name) = nullptr;

    // Iterates the spectra for quantors: null gives the first, the last gives null.
    const DhSpec *(*specNext)(const DhSpec *spec) = nullptr;
    int (*specNumber)(const DhSpec *spec) = nullptr;
    const char *(*specName)(const DhSpec *spec) = nullptr;
    int (*specAttr)(const DhSpec *spec) = nullptr;
    bool (*specHasProp)(const DhSpec *spec, ExprPropRef ref) = nullptr;

    // The spectrum a peak belongs to (the parent when the peak was found in a region).
    const DhSpec *(*peakSpec)(const DhPeak *peak) = nullptr;
    int (*peakNumber)(const DhPeak *peak) = nullptr;
    float (*peakAmp)(const DhPeak *peak) = nullptr;
    float (*peakSymm)(const DhPeak *peak) = nullptr;
    float (*peakUnif)(const DhPeak *peak) = nullptr;
    float (*peakQual)(const DhPeak *peak) = nullptr;
    // Position (in points) and lineshape width along dimension dim < 5; 0 beyond the peak's
    // dimensions.
    float (*peakShift)(const DhPeak *peak, int dim) = nullptr;
    float (*peakWidth)(const DhPeak *peak, int dim) = nullptr;
    int (*peakAttr)(const DhPeak *peak) = nullptr;
    bool (*peakHasProp)(const DhPeak *peak, ExprPropRef ref) = nullptr;

    // The number the user sees (counted from 1).
    int (*primNumber)(const PrimStruc *prim) = nullptr;
    int (*primAttr)(const PrimStruc *prim) = nullptr;
    bool (*primHasProp)(const PrimStruc *prim, ExprPropRef ref) = nullptr;
};

struct Expr {
    std::vector<uint32_t> code; // ends with ExprOp::End
    ExprKind kind = ExprKind::None;
    ExprType type = ExprType::Bool;
    int maxStack = 0;
    // Evaluation state.
    const DhSpec *spec = nullptr;
    const DhPeak *peak = nullptr;
    const PrimStruc *prim = nullptr;
    int stackPos = -1;
};

struct ExprResult {
    ExprType type = ExprType::Bool;
    int intVal = 0; // bool and int results
    float floatVal = 0.0f;
};

// Replaces the whole table; slots not filled read as absent.
void ExprSetAccess(const ExprObjAccess &access);

// Null on failure; ExprGetErrorMsg() then tells the first error.
std::unique_ptr<Expr> ExprCompile(ExprKind kind, std::string_view text, ExprType &resultType);
const char *ExprGetErrorMsg();

// The object is the expression's own (a spectrum for kind Spec, and so on); an object of another
// kind is only seen by attributes designated for it. Stores bool, int and float results.
ExprType ExprEval(Expr &expr, ExprResult &result);
ExprType ExprEval(const DhSpec *spec, Expr &expr, ExprResult &result);
ExprType ExprEval(const DhPeak *peak, Expr &expr, ExprResult &result);
ExprType ExprEval(const PrimStruc *prim, Expr &expr, ExprResult &result);

void ExprFree(std::unique_ptr<Expr> expr);
