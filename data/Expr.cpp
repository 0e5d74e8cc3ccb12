// Selection expressions: recursive-descent compiler and stack-machine evaluator.
#include "data/Expr.h"

#include "data/ExprScan.h"
#include "lib/StrMatch.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Parentheses (also those of quantors) nest at most this deep; a deeper "(" is a token no rule
// accepts, so the text fails with the usual syntax message instead of exhausting the C++ stack.
constexpr int MaxNesting = 100;

// One evaluation-stack entry. The three fields are separate members, not a union, so each opcode
// reads the field its operand type was compiled for; comparisons and logic ops write their bool
// result into i as 0 or 1.
struct ExprSlot {
    int32_t i = 0; // ints and bools
    float f = 0.0f;
    // Defaults to empty text, so a slot freshly pushed by any opcode never holds a null string.
    const char *s = "";
};

// Message of the last failed compilation. ExprCompile clears it first, so it is empty after a
// success, and ExprGetErrorMsg hands out its buffer.
std::string ErrorMsg;
// Callback table installed by ExprSetAccess. A member left empty makes the matching read yield 0,
// false or null through readObj.
ExprObjAccess Access;
// One stack shared by every compiled expression. It grows only in ExprCompile and evaluate, never
// while run executes, so the slot pointers run holds stay valid for a whole evaluation.
std::vector<ExprSlot> ExprStack;

// Bool and String are not numeric, so arithmetic and ordering reject them.
bool isNum(ExprType t) { return t == ExprType::Int || t == ExprType::Float; }

uint32_t op(ExprOp o) { return static_cast<uint32_t>(o); }

// Single-pass recursive-descent compiler: each grammar function consumes tokens from the scanner,
// checks operand types and appends code for a postfix stack machine. It tracks the stack depth at
// compile time, so evaluation needs no bounds checks. Precedence from loosest: |, &, one
// comparison or set test, + and -, then *, / and %, then one prefix operator, then a primary.
struct Compiler {
    // A quantor swaps this for the kind of its body and restores it afterwards.
    ExprKind kind = ExprKind::None; // kind of the (sub-)expression being compiled
    // One-token lookahead: every grammar function starts with sym at its first token and leaves it
    // at the first token it did not consume.
    ExprSym sym = ExprSym::End;
    std::vector<uint32_t> code;
    // Static stack depth at the current point of the code; maxDepth becomes the Expr's maxStack.
    int depth = 0;
    int maxDepth = 0;
    // Open parentheses, counting the one of each quantor, checked against MaxNesting.
    int nesting = 0;

    void next() { sym = ExprScanGetSym(); }

    // Returns false so callers can write return fail(...). Every caller returns at once on false,
    // so the first message set is the one reported.
    bool fail(std::string msg) {
        ErrorMsg = std::move(msg);
        return false;
    }

    // Appends a code word and keeps track of how deep the stack gets.
    void emit(ExprOp o, int stackChange = 0) {
        code.push_back(op(o));
        depth += stackChange;
        maxDepth = std::max(maxDepth, depth);
    }
    void emitWord(uint32_t w) { code.push_back(w); }

    void emitString(const std::string &s) {
        size_t at = code.size();
        // One word per four bytes plus one, zero filled, so a terminating zero always fits: "abc"
        // takes one word, and "abcd" takes two with the zero in the second.
        code.resize(at + s.size() / 4 + 1, 0);
        // The text is packed byte by byte into the words and read back as chars.
        std::memcpy(code.data() + at, s.data(), s.size());
    }

    // Int and float operands meet as floats.
    void promote(ExprType &left, ExprType right) {
        // The left operand lies one slot below the right one, hence the Below variant. When only
        // the right operand is int, the top slot is converted and left already says Float.
        if (left == ExprType::Int && right == ExprType::Float) {
            emit(ExprOp::IntToFloatBelow);
            left = ExprType::Float;
        } else if (left == ExprType::Float && right == ExprType::Int) {
            emit(ExprOp::IntToFloat);
        }
    }

    bool expression(ExprType &t);
    bool andExpression(ExprType &t);
    bool relation(ExprType &t);
    bool setOrEquality(bool negate, ExprType left, ExprType &t);
    bool simple(ExprType &t);
    bool term(ExprType &t);
    bool factor(ExprType &t);
    bool primary(ExprType &t);
    bool quantor(ExprType &t);
    bool attribute(ExprKind obj, ExprType &t);
};

// Left-associative chain of |; both operands must be bool.
bool Compiler::expression(ExprType &t) {
    if (!andExpression(t))
        return false;
    while (sym == ExprSym::Or) {
        next();
        ExprType r;
        if (!andExpression(r))
            return false;
        if (t != ExprType::Bool || r != ExprType::Bool)
            return fail("bool expected for |");
        // Both sides are compiled as straight-line code, so at run time both are always evaluated;
        // there is no short-circuit.
        emit(ExprOp::Or, -1);
    }
    return true;
}

bool Compiler::andExpression(ExprType &t) {
    if (!relation(t))
        return false;
    while (sym == ExprSym::And) {
        next();
        ExprType r;
        if (!relation(r))
            return false;
        if (t != ExprType::Bool || r != ExprType::Bool)
            return fail("bool expected for &");
        emit(ExprOp::And, -1);
    }
    return true;
}

// At most one comparison is taken. In "a < b < c" the second "<" is left unconsumed, and
// compilation ends with "end expected" or ") expected".
bool Compiler::relation(ExprType &t) {
    ExprType left;
    if (!simple(left))
        return false;
    struct Order {
        ExprSym sym;
        const char *name;
        ExprOp intOp, floatOp;
    };
    // Maps each ordering symbol to its int and float opcodes; name is used only in error messages.
    static constexpr Order Orders[] = {
        {ExprSym::Le, "<=", ExprOp::IntLe, ExprOp::FloatLe},
        {ExprSym::Lt, "<", ExprOp::IntLt, ExprOp::FloatLt},
        {ExprSym::Ge, ">=", ExprOp::IntGe, ExprOp::FloatGe},
        {ExprSym::Gt, ">", ExprOp::IntGt, ExprOp::FloatGt},
    };
    // "=" and "!=" go separately because they also accept strings and sets.
    if (sym == ExprSym::Eq || sym == ExprSym::Ne)
        return setOrEquality(sym == ExprSym::Ne, left, t);
    const Order *order = nullptr;
    for (const Order &o : Orders)
        if (o.sym == sym)
            order = &o;
    // No comparison follows, so the simple expression's own type passes through, e.g. an int for
    // "num + 1".
    if (!order) {
        t = left;
        return true;
    }
    next();
    ExprType right;
    if (!simple(right))
        return false;
    if (!isNum(left) || !isNum(right))
        return fail(std::string("int or float expected for ") + order->name);
    promote(left, right);
    // After promote, left is Float if either side was, so one float comparison covers mixed
    // operands.
    emit(left == ExprType::Int ? order->intOp : order->floatOp, -1);
    t = ExprType::Bool;
    return true;
}

// After "=" or "!=": a single value compares, a list or a range tests the set of ranges.
bool Compiler::setOrEquality(bool negate, ExprType left, ExprType &t) {
    // Consumes the "=" or "!=" that relation found.
    next();
    ExprType low, high;
    if (!simple(low))
        return false;
    bool range = sym == ExprSym::DotDot;
    // A single value, neither a list nor a range, is a plain comparison. Its operands must both be
    // numbers or both be strings.
    if (!range && sym != ExprSym::Comma) {
        const char *msg =
            negate ? "int, float or string expected for !=" : "int, float or string expected for =";
        if ((!isNum(left) && left != ExprType::String) || (!isNum(low) && low != ExprType::String))
            return fail(msg);
        if (isNum(left) && isNum(low)) {
            promote(left, low);
            if (left == ExprType::Int)
                emit(negate ? ExprOp::IntNe : ExprOp::IntEq, -1);
            else
                emit(negate ? ExprOp::FloatNe : ExprOp::FloatEq, -1);
        } else if (left == ExprType::String && low == ExprType::String) {
            // Both strings are handed to StrMatch with the left operand first.
            emit(negate ? ExprOp::StrNoMatch : ExprOp::StrMatch, -1);
        } else {
            return fail("different types for binary operation");
        }
        t = ExprType::Bool;
        return true;
    }

    // The first item decides the set's type; a range with a float bound is a float item.
    ExprType setType = low;
    if (range) {
        next();
        if (!simple(high))
            return false;
        if (!isNum(low) || !isNum(high))
            return fail("int or float expected for ..");
        promote(low, high);
        setType = low;
    } else {
        if (!isNum(low))
            return fail("int or float expected for ,");
        // A single set item becomes a range from itself to itself, so every item takes two stack
        // slots.
        emit(ExprOp::Dup, 1);
    }
    // The tested value is not promoted: an int value against a float set, as in "num = 1.5, 2",
    // fails, and so does a float value against an int set.
    if (left != setType)
        return fail(setType == ExprType::Int ? "int expected for int set"
                                             : "float expected for float set");

    // Counts the items pushed so far; each adds a low and a high slot.
    uint32_t n = 1;
    while (sym == ExprSym::Comma) {
        next();
        if (!simple(low))
            return false;
        if (sym == ExprSym::DotDot) {
            next();
            if (!simple(high))
                return false;
            if (!isNum(low) || !isNum(high))
                return fail("int or float expected for ..");
            // Later items are converted in place. For a float set, an int low lies under its high,
            // hence IntToFloatBelow, while an int high is the top.
            if (setType == ExprType::Float) {
                if (low == ExprType::Int)
                    emit(ExprOp::IntToFloatBelow);
                if (high == ExprType::Int)
                    emit(ExprOp::IntToFloat);
            } else if (low != ExprType::Int || high != ExprType::Int) {
                // An int set cannot hold float bounds: the test could not compare them.
                return fail("int expected for int set");
            }
        } else {
            if (!isNum(low))
                return fail("int or float expected for ,");
            // A single int item in a float set is converted before Dup, so both copies are floats.
            if (setType == ExprType::Float && low == ExprType::Int)
                emit(ExprOp::IntToFloat);
            else if (setType == ExprType::Int && low != ExprType::Int)
                return fail("int expected for int set");
            emit(ExprOp::Dup, 1);
        }
        ++n;
    }
    // For "num = 1, 3..5" the stack holds num, 1, 1, 3, 5 and n is 2, so the set opcode drops four
    // slots and replaces num with the result.
    if (setType == ExprType::Int)
        emit(negate ? ExprOp::IntNotInSet : ExprOp::IntInSet, -2 * static_cast<int>(n));
    else
        emit(negate ? ExprOp::FloatNotInSet : ExprOp::FloatInSet, -2 * static_cast<int>(n));
    // The item count follows the opcode as an operand word; run and skipSub both read it.
    emitWord(n);
    t = ExprType::Bool;
    return true;
}

// Left-associative + and -; each step promotes mixed operands to float.
bool Compiler::simple(ExprType &t) {
    if (!term(t))
        return false;
    while (sym == ExprSym::Plus || sym == ExprSym::Minus) {
        bool add = sym == ExprSym::Plus;
        next();
        ExprType r;
        if (!term(r))
            return false;
        if (!isNum(t) || !isNum(r))
            return fail("int or float expected for + or -");
        promote(t, r);
        if (t == ExprType::Int)
            emit(add ? ExprOp::IntAdd : ExprOp::IntSub, -1);
        else
            emit(add ? ExprOp::FloatAdd : ExprOp::FloatSub, -1);
    }
    return true;
}

bool Compiler::term(ExprType &t) {
    if (!factor(t))
        return false;
    while (sym == ExprSym::Times || sym == ExprSym::Divide || sym == ExprSym::Percent) {
        ExprSym o = sym;
        next();
        ExprType r;
        if (!factor(r))
            return false;
        // % accepts ints only and never promotes.
        if (o == ExprSym::Percent) {
            if (t != ExprType::Int || r != ExprType::Int)
                return fail("int expected for %");
            emit(ExprOp::IntRem, -1);
            continue;
        }
        bool mul = o == ExprSym::Times;
        if (!isNum(t) || !isNum(r))
            return fail(mul ? "int or float expected for *" : "int or float expected for /");
        promote(t, r);
        if (t == ExprType::Int)
            emit(mul ? ExprOp::IntMul : ExprOp::IntDiv, -1);
        else
            emit(mul ? ExprOp::FloatMul : ExprOp::FloatDiv, -1);
    }
    return true;
}

// At most one prefix operator, applied to a primary: "--x" fails with "identifier expected" and
// must be written "-(-x)". A prefix binds tighter than any binary operator, so "-a * b" negates a
// first.
bool Compiler::factor(ExprType &t) {
    ExprSym prefix = sym;
    if (prefix != ExprSym::Minus && prefix != ExprSym::Sqrt && prefix != ExprSym::Log &&
        prefix != ExprSym::Not)
        return primary(t);
    next();
    if (!primary(t))
        return false;
    switch (prefix) {
    case ExprSym::Minus:
        if (!isNum(t))
            return fail("int or float expected for -");
        emit(t == ExprType::Int ? ExprOp::IntNeg : ExprOp::FloatNeg);
        break;
    case ExprSym::Sqrt:
    case ExprSym::Log:
        if (!isNum(t))
            return fail(prefix == ExprSym::Sqrt ? "int of float expected for sqrt"
                                                : "int of float expected for log");
        // sqrt and log always yield a float; an int operand is converted first.
        if (t == ExprType::Int)
            emit(ExprOp::IntToFloat);
        emit(prefix == ExprSym::Sqrt ? ExprOp::Sqrt : ExprOp::Log);
        t = ExprType::Float;
        break;
    default:
        // "!" takes only the next primary, so a negated comparison needs parentheses: "!(num =
        // 1)".
        if (t != ExprType::Bool)
            return fail("boolean expected for !");
        emit(ExprOp::Not);
        break;
    }
    return true;
}

bool Compiler::primary(ExprType &t) {
    switch (sym) {
    case ExprSym::LParen:
        if (nesting >= MaxNesting)
            return fail("identifier expected");
        ++nesting;
        next();
        if (!expression(t))
            return false;
        if (sym != ExprSym::RParen)
            return fail(") expected");
        --nesting;
        next();
        return true;
    case ExprSym::Int:
        emit(ExprOp::PushInt, 1);
        // The value travels as its 32-bit pattern in the word after the opcode.
        emitWord(static_cast<uint32_t>(ExprScanGetInt()));
        t = ExprType::Int;
        next();
        return true;
    case ExprSym::Float:
        emit(ExprOp::PushFloat, 1);
        // The float's bit pattern is stored unchanged, and run turns it back with bit_cast.
        emitWord(std::bit_cast<uint32_t>(ExprScanGetFloat()));
        t = ExprType::Float;
        next();
        return true;
    case ExprSym::String:
        emit(ExprOp::PushString, 1);
        emitString(ExprScanGetStr());
        t = ExprType::String;
        next();
        return true;
    case ExprSym::Exists:
    case ExprSym::All:
        return quantor(t);
    // "spec." is allowed in every kind, "peak." only in peak expressions and "prim." only in prim
    // expressions. In a peak expression "spec." reads the peak's spectrum, which ExprEval sets.
    // Without an object it reads as 0 or empty.
    case ExprSym::Spec:
    case ExprSym::Peak:
    case ExprSym::Prim: {
        ExprKind obj = ExprKind::Spec;
        if (sym == ExprSym::Peak) {
            if (kind != ExprKind::Peak)
                return fail("peak only valid for peak");
            obj = ExprKind::Peak;
        } else if (sym == ExprSym::Prim) {
            if (kind != ExprKind::Prim)
                return fail("prim only valid for prim");
            obj = ExprKind::Prim;
        }
        next();
        if (sym != ExprSym::Dot)
            return fail(". expected");
        next();
        return attribute(obj, t);
    }
    default:
        // An unqualified name refers to the object of the current kind.
        return attribute(kind, t);
    }
}

// Compiles "exists(...)" or "all(...)" as the opcode, then the body, then an End, which lets
// skipSub find where the body stops.
bool Compiler::quantor(ExprType &t) {
    if (kind == ExprKind::None)
        return fail("quantor not allowed");
    ExprOp q = sym == ExprSym::Exists ? ExprOp::Exists : ExprOp::All;
    next();
    if (sym != ExprSym::LParen || nesting >= MaxNesting)
        return fail("( expected");
    ++nesting;
    next();
    // Quantors range over spectra, so a sub-expression without a kind is a spectrum expression.
    ExprKind inner = ExprKind::Spec;
    // An optional "spec:", "peak:" or "prim:" chooses the kind the body is compiled for, which
    // decides which names it may use. At run time the body is run once per spectrum.
    if (sym == ExprSym::Spec || sym == ExprSym::Peak || sym == ExprSym::Prim) {
        inner = sym == ExprSym::Spec   ? ExprKind::Spec
                : sym == ExprSym::Peak ? ExprKind::Peak
                                       : ExprKind::Prim;
        next();
        if (sym != ExprSym::Colon)
            return fail(": expected");
        next();
    }
    // No stack change here: the body's net push of one slot stands for the quantor's result. This
    // matches runQuantor, which pops each body result and then pushes one value.
    emit(q);
    ExprKind outer = kind;
    kind = inner;
    ExprType sub;
    if (!expression(sub))
        return false;
    kind = outer;
    if (sub != ExprType::Bool)
        return fail("boolean expression expected");
    if (sym != ExprSym::RParen)
        return fail(") expected");
    // The sub-expression's value is replaced by the quantor's: the depth stays.
    emit(ExprOp::End);
    // nesting is restored only on success; after a failure the Compiler is dropped.
    --nesting;
    next();
    t = ExprType::Bool;
    return true;
}

// Every read first emits an Of opcode naming its object. That sets run's current object explicitly
// before each read, whatever a quantor or an earlier qualifier switched it to.
bool Compiler::attribute(ExprKind obj, ExprType &t) {
    ExprOp of = obj == ExprKind::Peak   ? ExprOp::OfPeak
                : obj == ExprKind::Prim ? ExprOp::OfPrim
                                        : ExprOp::OfSpec;
    switch (sym) {
    case ExprSym::Num:
        if (obj == ExprKind::None)
            return fail("number only defined for spec, peak and prim");
        // num is an int for each of the three kinds.
        emit(of);
        emit(ExprOp::Number, 1);
        t = ExprType::Int;
        break;
    case ExprSym::Name:
        if (obj != ExprKind::Spec)
            return fail("name only defined for spec");
        emit(of);
        emit(ExprOp::Name, 1);
        t = ExprType::String;
        break;
    case ExprSym::Amp:
    case ExprSym::Symm:
    case ExprSym::Unif:
    case ExprSym::Qual:
    case ExprSym::Shift0:
    case ExprSym::Shift1:
    case ExprSym::Shift2:
    case ExprSym::Shift3:
    case ExprSym::Shift4:
    case ExprSym::Width0:
    case ExprSym::Width1:
    case ExprSym::Width2:
    case ExprSym::Width3:
    case ExprSym::Width4: {
        if (obj != ExprKind::Peak)
            return fail(ExprScanGetStr() + " only defined for peak");
        // The offset arithmetic below needs Shift0 to Shift4 and Width0 to Width4 to be
        // consecutive and in the same order in both ExprSym and ExprOp. Run's default case relies
        // on the same layout.
        ExprOp a = ExprOp::Amp;
        if (sym == ExprSym::Symm)
            a = ExprOp::Symm;
        else if (sym == ExprSym::Unif)
            a = ExprOp::Unif;
        else if (sym == ExprSym::Qual)
            a = ExprOp::Qual;
        else if (sym >= ExprSym::Shift0 && sym <= ExprSym::Shift4)
            a = static_cast<ExprOp>(op(ExprOp::Shift0) + static_cast<uint32_t>(sym) -
                                    static_cast<uint32_t>(ExprSym::Shift0));
        else if (sym >= ExprSym::Width0 && sym <= ExprSym::Width4)
            a = static_cast<ExprOp>(op(ExprOp::Width0) + static_cast<uint32_t>(sym) -
                                    static_cast<uint32_t>(ExprSym::Width0));
        emit(of);
        emit(a, 1);
        t = ExprType::Float;
        break;
    }
    case ExprSym::Attr:
        if (obj == ExprKind::None)
            return fail("attr only defined for spec, peak and prim");
        emit(of);
        emit(ExprOp::Attr, 1);
        t = ExprType::Int;
        break;
    case ExprSym::Ident: {
        if (obj == ExprKind::None)
            return fail("no access to property " + ExprScanGetStr());
        ExprPropRef ref;
        // Without a lookup callback the reference stays default-constructed.
        if (Access.propGetRef)
            ref = Access.propGetRef(ExprScanGetStr().c_str());
        emit(of);
        emit(ExprOp::PushProp, 1);
        // The property's word and mask follow as two operand words, which run reads back as an
        // ExprPropRef.
        emitWord(ref.word);
        emitWord(ref.mask);
        t = ExprType::Bool;
        break;
    }
    default:
        return fail("identifier expected");
    }
    // Consumes the attribute's own token; primary already consumed any qualifier and dot.
    next();
    return true;
}

// Number of words of an inline string operand starting at pc.
size_t stringWords(const std::vector<uint32_t> &code, size_t pc) {
    // Looks for the zero only within the remaining code, so it never reads past the vector.
    const char *text = reinterpret_cast<const char *>(code.data() + pc);
    size_t bytes = (code.size() - pc) * sizeof(uint32_t);
    const void *zero = std::memchr(text, 0, bytes);
    size_t len = zero ? static_cast<size_t>(static_cast<const char *>(zero) - text) : bytes;
    // Gives the same count as emitString: the four bytes "abcd" give 4 / 4 + 1 = 2 words.
    return len / sizeof(uint32_t) + 1;
}

// Position after the End of the sub-expression starting at pc.
size_t skipSub(const std::vector<uint32_t> &code, size_t pc) {
    // Operand words are skipped so they are not read as opcodes. Any opcode given operands needs a
    // case here as well as in run.
    while (pc < code.size()) {
        switch (static_cast<ExprOp>(code[pc++])) {
        case ExprOp::IntInSet:
        case ExprOp::IntNotInSet:
        case ExprOp::FloatInSet:
        case ExprOp::FloatNotInSet:
        case ExprOp::PushInt:
        case ExprOp::PushFloat:
            ++pc;
            break;
        case ExprOp::PushString:
            pc += stringWords(code, pc);
            break;
        case ExprOp::PushProp:
            pc += 2;
            break;
        case ExprOp::Exists:
        case ExprOp::All:
            // A nested quantor's body is skipped whole, so its End does not end the outer body.
            pc = skipSub(code, pc);
            break;
        case ExprOp::End:
            return pc;
        default:
            break;
        }
    }
    return pc;
}

// Ints wrap around on overflow; division and remainder by zero give 0.
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// INT_MIN / -1 overflows a C++ int, so -1 is negated through wrap instead: -2147483648 / -1 gives
// -2147483648.
int32_t intDiv(int32_t a, int32_t b) {
    if (b == 0)
        return 0;
    if (b == -1)
        return wrap(-static_cast<int64_t>(a));
    return a / b;
}

// x % -1 is 0 in exact arithmetic, and returning it directly avoids the INT_MIN % -1 overflow.
int32_t intRem(int32_t a, int32_t b) { return b == 0 || b == -1 ? 0 : a % b; }

// v[0] is the tested value, followed by n low/high pairs. Bounds are inclusive, a pair with low
// above high matches nothing, and a NaN value matches no float pair.
bool inRanges(const ExprSlot *v, uint32_t n, bool isFloat) {
    for (uint32_t k = 0; k < n; ++k) {
        const ExprSlot &lo = v[1 + 2 * k];
        const ExprSlot &hi = v[2 + 2 * k];
        if (isFloat ? (lo.f <= v->f && v->f <= hi.f) : (lo.i <= v->i && v->i <= hi.i))
            return true;
    }
    return false;
}

size_t run(Expr &e, size_t pc);

// Runs the quantor's sub-expression for every spectrum; returns the position after it.
size_t runQuantor(Expr &e, size_t pc, bool exists) {
    // The end is found before the loop so evaluation resumes after the body even when no spectrum
    // runs it.
    size_t end = skipSub(e.code, pc);
    // Start value when no spectrum decides: exists is false and all is true. This also holds for
    // an empty list or a missing specNext.
    bool value = !exists;
    const DhSpec *saved = e.spec;
    if (Access.specNext) {
        // Stops at the first decisive spectrum: one true body for exists, one false body for all.
        for (const DhSpec *s = Access.specNext(nullptr); s; s = Access.specNext(s)) {
            e.spec = s;
            run(e, pc);
            // Each body leaves one slot. Popping it here leaves the stack as it was before the
            // quantor for the next spectrum.
            bool v = ExprStack[static_cast<size_t>(e.stackPos--)].i != 0;
            if (v == exists) {
                value = exists;
                break;
            }
        }
    }
    // What follows the quantor sees the expression's own spectrum again.
    e.spec = saved;
    ExprStack[static_cast<size_t>(++e.stackPos)] = ExprSlot{value ? 1 : 0};
    return end;
}

// An empty slot or an absent object reads as 0, false or null.
template <class R, class T, class... A>
R readObj(R (*fn)(const T *, A...), const T *obj, A... args) {
    // R{} gives 0, 0.0f or nullptr depending on the return type.
    return fn && obj ? fn(obj, args...) : R{};
}

// Executes code from pc until an End or the end of the code and returns the position after it.
// Nested quantors call it again for their bodies.
size_t run(Expr &e, size_t pc) {
    const std::vector<uint32_t> &code = e.code;
    // Starts at the Expr's kind, and Of opcodes switch it for the reads that follow. A recursive
    // call for a quantor body starts over from e.kind.
    ExprKind of = e.kind;
    while (pc < code.size()) {
        ExprOp o = static_cast<ExprOp>(code[pc++]);
        // Computed before each opcode. The compiler's depth tracking guarantees that an opcode
        // reading top has its operands on the stack.
        ExprSlot *top = e.stackPos >= 0 ? &ExprStack[static_cast<size_t>(e.stackPos)] : nullptr;
        auto push = [&e]() -> ExprSlot & {
            ExprSlot &s = ExprStack[static_cast<size_t>(++e.stackPos)];
            // Each push clears all three fields, so a pushed float leaves i at 0 and s empty.
            s = ExprSlot{};
            return s;
        };
        // Binary operations combine top[-1] and top[0] into top[-1].
        auto binary = [&e, &top]() {
            // The popped top slot is not cleared, so top stays readable after the call.
            --e.stackPos;
            return top - 1;
        };
        switch (o) {
        case ExprOp::IntAdd: {
            ExprSlot *r = binary();
            r->i = wrap(int64_t{r->i} + top->i);
            break;
        }
        case ExprOp::IntSub: {
            ExprSlot *r = binary();
            r->i = wrap(int64_t{r->i} - top->i);
            break;
        }
        case ExprOp::IntMul: {
            ExprSlot *r = binary();
            r->i = wrap(int64_t{r->i} * top->i);
            break;
        }
        case ExprOp::IntDiv: {
            ExprSlot *r = binary();
            r->i = intDiv(r->i, top->i);
            break;
        }
        case ExprOp::IntRem: {
            ExprSlot *r = binary();
            r->i = intRem(r->i, top->i);
            break;
        }
        case ExprOp::IntNeg:
            top->i = wrap(-int64_t{top->i});
            break;
        case ExprOp::FloatAdd: {
            ExprSlot *r = binary();
            r->f = r->f + top->f;
            break;
        }
        case ExprOp::FloatSub: {
            ExprSlot *r = binary();
            r->f = r->f - top->f;
            break;
        }
        case ExprOp::FloatMul: {
            ExprSlot *r = binary();
            r->f = r->f * top->f;
            break;
        }
        case ExprOp::FloatDiv: {
            ExprSlot *r = binary();
            // Unlike int division, a float divisor of zero gives infinity or NaN.
            r->f = r->f / top->f;
            break;
        }
        case ExprOp::FloatNeg:
            top->f = -top->f;
            break;
        case ExprOp::Sqrt:
            // sqrt or log of a negative number gives NaN, and log(0) gives negative infinity. NaN
            // then fails every comparison except !=.
            top->f = std::sqrt(top->f);
            break;
        case ExprOp::Log:
            top->f = std::log(top->f);
            break;
        case ExprOp::Dup: {
            ExprSlot copy = *top;
            push() = copy;
            break;
        }
        case ExprOp::IntToFloat:
            top->f = static_cast<float>(top->i);
            break;
        case ExprOp::IntToFloatBelow:
            // Converts the left operand of a mixed binary operation, which sits one slot below the
            // top.
            top[-1].f = static_cast<float>(top[-1].i);
            break;
        case ExprOp::IntEq:
        case ExprOp::IntNe:
        case ExprOp::IntLe:
        case ExprOp::IntLt:
        case ExprOp::IntGe:
        case ExprOp::IntGt: {
            ExprSlot *r = binary();
            int32_t a = r->i, b = top->i;
            bool v = o == ExprOp::IntEq   ? a == b
                     : o == ExprOp::IntNe ? a != b
                     : o == ExprOp::IntLe ? a <= b
                     : o == ExprOp::IntLt ? a < b
                     : o == ExprOp::IntGe ? a >= b
                                          : a > b;
            *r = ExprSlot{v ? 1 : 0};
            break;
        }
        case ExprOp::FloatEq:
        case ExprOp::FloatNe:
        case ExprOp::FloatLe:
        case ExprOp::FloatLt:
        case ExprOp::FloatGe:
        case ExprOp::FloatGt: {
            ExprSlot *r = binary();
            float a = r->f, b = top->f;
            bool v = o == ExprOp::FloatEq   ? a == b
                     : o == ExprOp::FloatNe ? a != b
                     : o == ExprOp::FloatLe ? a <= b
                     : o == ExprOp::FloatLt ? a < b
                     : o == ExprOp::FloatGe ? a >= b
                                            : a > b;
            *r = ExprSlot{v ? 1 : 0};
            break;
        }
        case ExprOp::IntInSet:
        case ExprOp::IntNotInSet:
        case ExprOp::FloatInSet:
        case ExprOp::FloatNotInSet: {
            // stackPos goes back to the tested value. inRanges reads the pairs above it, and they
            // are then abandoned.
            uint32_t n = code[pc++];
            e.stackPos -= 2 * static_cast<int>(n);
            ExprSlot *v = &ExprStack[static_cast<size_t>(e.stackPos)];
            bool isFloat = o == ExprOp::FloatInSet || o == ExprOp::FloatNotInSet;
            bool negate = o == ExprOp::IntNotInSet || o == ExprOp::FloatNotInSet;
            bool in = inRanges(v, n, isFloat);
            *v = ExprSlot{in != negate ? 1 : 0};
            break;
        }
        case ExprOp::StrMatch:
        case ExprOp::StrNoMatch: {
            ExprSlot *r = binary();
            // Matches the left string against the right one; StrNoMatch inverts the result.
            bool m = StrMatch(r->s, top->s) != 0;
            *r = ExprSlot{m != (o == ExprOp::StrNoMatch) ? 1 : 0};
            break;
        }
        case ExprOp::Or: {
            ExprSlot *r = binary();
            r->i = (r->i != 0 || top->i != 0) ? 1 : 0;
            break;
        }
        case ExprOp::And: {
            ExprSlot *r = binary();
            r->i = (r->i != 0 && top->i != 0) ? 1 : 0;
            break;
        }
        case ExprOp::Not:
            top->i = top->i == 0 ? 1 : 0;
            break;
        case ExprOp::PushInt:
            push().i = static_cast<int32_t>(code[pc++]);
            break;
        case ExprOp::PushFloat:
            push().f = std::bit_cast<float>(code[pc++]);
            break;
        case ExprOp::PushString:
            // The slot points into the Expr's own code words, so it stays valid as long as the
            // Expr does.
            push().s = reinterpret_cast<const char *>(code.data() + pc);
            pc += stringWords(code, pc);
            break;
        case ExprOp::PushProp: {
            ExprPropRef ref{code[pc], code[pc + 1]};
            pc += 2;
            // Reads the bit of the object selected by the last Of opcode; with no object it reads
            // as false.
            bool has = of == ExprKind::Spec   ? readObj(Access.specHasProp, e.spec, ref)
                       : of == ExprKind::Peak ? readObj(Access.peakHasProp, e.peak, ref)
                       : of == ExprKind::Prim ? readObj(Access.primHasProp, e.prim, ref)
                                              : false;
            push().i = has ? 1 : 0;
            break;
        }
        case ExprOp::Exists:
        case ExprOp::All:
            pc = runQuantor(e, pc, o == ExprOp::Exists);
            break;
        case ExprOp::OfSpec:
            of = ExprKind::Spec;
            break;
        case ExprOp::OfPeak:
            of = ExprKind::Peak;
            break;
        case ExprOp::OfPrim:
            of = ExprKind::Prim;
            break;
        case ExprOp::Number:
            push().i = of == ExprKind::Spec   ? readObj(Access.specNumber, e.spec)
                       : of == ExprKind::Peak ? readObj(Access.peakNumber, e.peak)
                       : of == ExprKind::Prim ? readObj(Access.primNumber, e.prim)
                                              : 0;
            break;
        case ExprOp::Name: {
            const char *name = readObj(Access.specName, e.spec);
            // A missing spectrum or callback, or a null name, reads as empty text.
            push().s = name ? name : "";
            break;
        }
        case ExprOp::Amp:
            push().f = readObj(Access.peakAmp, e.peak);
            break;
        case ExprOp::Symm:
            push().f = readObj(Access.peakSymm, e.peak);
            break;
        case ExprOp::Unif:
            push().f = readObj(Access.peakUnif, e.peak);
            break;
        case ExprOp::Qual:
            push().f = readObj(Access.peakQual, e.peak);
            break;
        case ExprOp::Attr:
            push().i = of == ExprKind::Spec   ? readObj(Access.specAttr, e.spec)
                       : of == ExprKind::Peak ? readObj(Access.peakAttr, e.peak)
                       : of == ExprKind::Prim ? readObj(Access.primAttr, e.prim)
                                              : 0;
            break;
        case ExprOp::End:
            return pc;
        // Any other opcode in the Shift or Width runs is a peak read, with its index 0 to 4 passed
        // to the callback; anything else is ignored.
        default: {
            uint32_t w = op(o);
            if (w >= op(ExprOp::Shift0) && w < op(ExprOp::Shift0) + 5)
                push().f =
                    readObj(Access.peakShift, e.peak, static_cast<int>(w - op(ExprOp::Shift0)));
            else if (w >= op(ExprOp::Width0) && w < op(ExprOp::Width0) + 5)
                push().f =
                    readObj(Access.peakWidth, e.peak, static_cast<int>(w - op(ExprOp::Width0)));
            break;
        }
        }
    }
    return pc;
}

// Runs the whole program from pc 0, then copies the single slot left at the bottom of the stack
// into result.
ExprType evaluate(Expr &expr, ExprResult &result) {
    // Re-checks the size in case the shared stack is smaller than this expression needs when it
    // runs.
    if (ExprStack.size() < static_cast<size_t>(expr.maxStack))
        ExprStack.resize(static_cast<size_t>(expr.maxStack));
    expr.stackPos = -1;
    run(expr, 0);
    result.type = expr.type;
    // A String result sets only result.type; the text is not copied out.
    if (expr.stackPos >= 0) {
        if (expr.type == ExprType::Bool || expr.type == ExprType::Int)
            result.intVal = ExprStack[0].i;
        else if (expr.type == ExprType::Float)
            result.floatVal = ExprStack[0].f;
    }
    expr.stackPos = -1;
    return expr.type;
}

} // namespace

// The table is copied, so later changes to the caller's own table need another call.
void ExprSetAccess(const ExprObjAccess &access) { Access = access; }

std::unique_ptr<Expr> ExprCompile(ExprKind kind, std::string_view text, ExprType &resultType) {
    // Cleared so a successful compile leaves an empty message.
    ErrorMsg.clear();
    Compiler c;
    // Kinds beyond the known ones have no object, like constant expressions.
    bool known = kind == ExprKind::Spec || kind == ExprKind::Peak || kind == ExprKind::Prim;
    c.kind = known ? kind : ExprKind::None;
    ExprScanStart(text);
    // Primes the lookahead before the grammar starts.
    c.next();
    ExprType t;
    if (!c.expression(t))
        return nullptr;
    // The grammar stops at the first token it cannot use, so leftover text is caught here.
    if (c.sym != ExprSym::End) {
        c.fail("end expected");
        return nullptr;
    }
    // Terminates the program so run stops at it.
    c.emit(ExprOp::End);

    auto expr = std::make_unique<Expr>();
    expr->code = std::move(c.code);
    expr->kind = c.kind;
    expr->type = t;
    // For "1 + 2" the code is PushInt 1, PushInt 2, IntAdd, End. The depth goes 1, 2, 1, so
    // maxStack is 2.
    expr->maxStack = c.maxDepth;
    // Growing the stack here lets later evaluations skip the resize.
    if (ExprStack.size() < static_cast<size_t>(c.maxDepth))
        ExprStack.resize(static_cast<size_t>(c.maxDepth));
    resultType = t;
    return expr;
}

const char *ExprGetErrorMsg() { return ErrorMsg.c_str(); }

ExprType ExprEval(Expr &expr, ExprResult &result) {
    // Object pointers from a previous evaluation are cleared so they do not carry into this one.
    expr.spec = nullptr;
    expr.peak = nullptr;
    expr.prim = nullptr;
    return evaluate(expr, result);
}

ExprType ExprEval(const DhSpec *spec, Expr &expr, ExprResult &result) {
    expr.spec = spec;
    expr.peak = nullptr;
    expr.prim = nullptr;
    return evaluate(expr, result);
}

ExprType ExprEval(const DhPeak *peak, Expr &expr, ExprResult &result) {
    // The peak's spectrum becomes the spec object, so "spec." reads and the quantor's restore both
    // see it.
    expr.spec = readObj(Access.peakSpec, peak);
    expr.peak = peak;
    expr.prim = nullptr;
    return evaluate(expr, result);
}

ExprType ExprEval(const PrimStruc *prim, Expr &expr, ExprResult &result) {
    expr.spec = nullptr;
    expr.peak = nullptr;
    expr.prim = prim;
    return evaluate(expr, result);
}

// Takes ownership and destroys the expression here.
void ExprFree(std::unique_ptr<Expr> expr) { expr.reset(); }
