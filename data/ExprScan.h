// Scanner of the expression language: splits an expression text into tokens, one at a time.
// The state (text, position, last literal) is module-wide; one text is scanned at a time.
#pragma once

#include <string>
#include <string_view>

enum class ExprSym {
    End,     // end of the text
    Unknown, // a character no token starts with, or an unterminated string
    Plus,
    Minus,
    Times,
    Divide,
    Percent,
    Sqrt,
    Log,
    Eq, // "=" or "=="
    Ne, // "!=" or "<>"
    Le,
    Lt,
    Ge,
    Gt,
    Or,  // "|", "||", "or"
    And, // "&", "&&", "and"
    Not, // "!", "not"
    LParen,
    RParen,
    Comma,
    Colon,
    Dot,
    DotDot,
    Int,
    Float,
    String,
    Exists,
    All,
    Spec,
    Peak,
    Prim,
    Num, // "num" or "number"
    Name,
    Amp,
    Symm,
    Unif,
    Qual,
    Shift0,
    Shift1,
    Shift2,
    Shift3,
    Shift4,
    Width0,
    Width1,
    Width2,
    Width3,
    Width4,
    Attr,
    Ident, // property name
};

// The text must stay alive while it is scanned.
void ExprScanStart(std::string_view text);
ExprSym ExprScanGetSym();
int ExprScanGetInt();
float ExprScanGetFloat();
// The text of the last string literal, identifier or keyword.
const std::string &ExprScanGetStr();
