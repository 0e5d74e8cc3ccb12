// Places in the NMRPipe header, shared by the reader and the synthetic writer. The header is 512
// floats; per-axis values sit at words chosen by the axis's F-number (1 ... 4), which the
// dimension order words give for the X, Y, Z and A axes.
#pragma once

namespace pipe_words {

inline constexpr int HeaderBytes = 2048;
inline constexpr int HeaderWords = 512;
inline constexpr float OrderCheck = 2.345f;

inline constexpr int Format = 1, Order = 2, DimCount = 9, DimOrder = 24, PipeFlag = 57,
                     QuadFlag = 106, RealSize = 97, FileCount = 442;
// Size of the X, Y, Z and A axes in data order.
inline constexpr int Size[4] = {99, 219, 15, 32};
// Per-axis words by F-number 1 ... 4 (index F - 1).
inline constexpr int Sw[4] = {229, 100, 11, 29};
inline constexpr int Obs[4] = {218, 119, 10, 28};
inline constexpr int Orig[4] = {249, 101, 12, 30};
inline constexpr int Car[4] = {67, 66, 68, 69};
inline constexpr int FtFlag[4] = {222, 220, 13, 31};
inline constexpr int Quad[4] = {55, 56, 51, 54};
inline constexpr int Center[4] = {80, 79, 81, 82};
inline constexpr int FtSize[4] = {98, 96, 200, 201};
// Byte offset of the 8-character axis label.
inline constexpr int LabelByte[4] = {72, 64, 80, 88};

} // namespace pipe_words
