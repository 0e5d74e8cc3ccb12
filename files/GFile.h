// The program's own data files: text, binary (magic number, byte-swapped when needed) and
// named in-memory files, read and written item by item through one handle type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

enum GFileKind { GF_TEXT = 0, GF_BINARY = 1, GF_MEMORY = 2 };

constexpr uint32_t GFMagic = 0x3B7A12F9;

struct GFile;
struct GFileDeleter {
    void operator()(GFile *file) const;
};
// Owning handle; destruction closes the file like GFileClose.
using GFileP = std::unique_ptr<GFile, GFileDeleter>;

// Called with (path, message) for every error; nullptr restores the default, which prints
// "IO ERROR: %s - %s\n" on standard error.
using GFileErrorHandler = void (*)(const char *path, const char *message);
void GFileSetErrorHandler(GFileErrorHandler handler);
// Passes an error of a file-related service (directories) to the current handler.
void GFileReportError(const char *path, const char *message);

GFileP GFileOpenRead(const std::string &path);
// Like GFileOpenRead, but a file that cannot be opened is not reported (lookups with a fallback).
GFileP GFileTryOpenRead(const std::string &path);
GFileP GFileOpenAppend(const std::string &path);
GFileP GFileOpenRewrite(const std::string &path);
GFileP GFileOpenNew(const std::string &path, int kind);
// Returns 0, or 1 when flushing or closing failed (reported through the handler).
int GFileClose(GFileP file);
int GFileEOF(GFile *file);
void GFileFlush(GFile *file);
int GFileKindOf(const GFile *file);

// Reads at most size - 1 characters of a line; the rest of a longer line is discarded.
int GFileReadLine(GFile *file, std::string &line, size_t size);
int GFileWriteLine(GFile *file, std::string_view text);

// Words and quoted strings longer than size - 1 characters are an error, never an overrun.
int GFileReadStr(GFile *file, std::string &word, size_t size = 4097);
int GFileReadQuotedStr(GFile *file, std::string &text, size_t size = 4097);
int GFileReadINT32(GFile *file, int32_t *value);
int GFileReadINT16(GFile *file, int16_t *value);
int GFileReadFLOAT32(GFile *file, float *value);
int GFileReadFLOAT64(GFile *file, double *value);
int GFileReadChar(GFile *file, char *value);

int GFileWriteStr(GFile *file, std::string_view word);
int GFileWriteQuotedStr(GFile *file, std::string_view text);
int GFileWriteINT32(GFile *file, int32_t value);
int GFileWriteINT16(GFile *file, int16_t value);
int GFileWriteFLOAT32(GFile *file, float value);
int GFileWriteFLOAT64(GFile *file, double value);
int GFileWriteChar(GFile *file, char value);
int GFileWriteNL(GFile *file);

// Drops all memory files (tests).
void GFileResetMemFiles();
