// Display attributes of spectra, peaks and primitives. Equal records are interned as one shared,
// reference-counted entry: objects hold a pointer to it, and a change means copying the record,
// changing the copy and interning that. Depends on lib/ and files/ only, for the graphics devices.
#pragma once

#include "files/GFile.h"

#include <cstdint>

constexpr int AttrTexNameSize = 20;
constexpr int AttrLabelFormatSize = 16;

// 34 words without gaps, compared and hashed as a whole. The defaults are those of AttrInitS.
struct AttrStruc {
    float red = 0.0f, green = 0.0f, blue = 1.0f;
    float secondRed = 1.0f, secondGreen = 0.0f, secondBlue = 0.0f;
    float ambCoeff = 0.2f;
    float diffCoeff = 0.8f;
    float specCoeff = 0.4f;
    float shininess = 30.0f;
    float reflection = 0.0f;
    float alpha = 1.0f; // opacity
    float refraction = 1.0f;
    char texName[AttrTexNameSize] = {};
    float texScale = 1.0f, bumpiness = 0.0f, bumpScale = 1.0f;
    int specStyle = 0; // 0 invisible, 1 grid, 2 surface, 3 contour
    int peakStyle = 1; // 0 invisible, 1 circle, 2 cross
    char labelFormat[AttrLabelFormatSize] = {};
    float radius = 0.01f;
    float angle = 0.0f;
    float length = 0.0f;
    float lineWidth = 0.0f;
    int lineStyle = 0;
    int16_t shadeModel = -1; // -1: no shading
    int16_t shadePad = 0;    // the upper half of the word, always 0
    float fontSize = 0.04f;
};
static_assert(sizeof(AttrStruc) == 34 * 4, "attribute records are 34 words without gaps");

extern const AttrStruc AttrInitS;

// The interned record equal to the given one, its count increased. Texts are cut to their size
// and the bytes after their end cleared first, so that equal contents are equal records.
const AttrStruc *AttrGet(const AttrStruc &record);
const AttrStruc *AttrGetInit();
// Drops one reference; the record goes with the last. Records that are not interned are ignored.
void AttrReturn(const AttrStruc *record);
void AttrCopy(AttrStruc *destination, const AttrStruc *record);
// The record's position among all interned records, from 0; -1 for a record not interned.
int AttrGetIndex(const AttrStruc *record);
// Number of interned records.
int AttrCount();

// Write form: all interned records in index order. Reading keeps the records, by their position
// in the file, until AttrUndumpEnd.
int AttrDump(GFile *file);
int AttrUndumpStart(GFile *file);
const AttrStruc *AttrFindIndex(int index);
void AttrUndumpEnd();

// Forgets all records (tests). Records still held by objects are invalid afterwards.
void AttrReset();
