// The off-screen raster device "IMG": a 2D device that draws one frame, antialiased, into an
// image in memory, and the image dumps built on it, written as PNG, JPEG or TIFF. The file
// appears only when it is complete: it is written under a temporary name and renamed.
#pragma once

#include "sg/Sg.h"

extern SgDev SgImageDev;

// Starts a dump: the formats are "PNG", "JPEG" and "TIFF"; width and height in pixels of the
// picture as drawn; orientation 1 turns it by 90 degrees (landscape); quality is the JPEG quality
// (1..100); gamma above 1 lightens the mid-tones. Makes "IMG" current until SgImageEndDump.
// Nonzero on failure, with the reason in SgImageDumpError().
int SgImageStartDump(const char *format, const char *file, int orientation, int width, int height,
                     int quality, float gamma);
// Ends the frame, restores the screen device and writes the file. Nonzero on failure (nothing is
// left behind then), with the reason in SgImageDumpError().
int SgImageEndDump();
const char *SgImageDumpError();
