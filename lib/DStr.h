// Growable string. DStrToStr gives the text, valid until the string next changes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct DStr {
    std::string str;
};

std::unique_ptr<DStr> DStrNew();
void DStrFree(std::unique_ptr<DStr> s);

void DStrAssignStr(DStr *s, std::string_view text);
void DStrAssignDStr(DStr *s, const DStr *other);
void DStrAppStr(DStr *s, std::string_view text);
void DStrAppDStr(DStr *s, const DStr *other);
void DStrAppChar(DStr *s, char c);
// Keeps the characters from..to, both included, after clamping them to the string.
void DStrPart(DStr *s, int from, int to);

int DStrLen(const DStr *s);
const char *DStrToStr(const DStr *s);
// Byte-wise: negative, 0 or positive.
int DStrCmp(const DStr *a, const DStr *b);
