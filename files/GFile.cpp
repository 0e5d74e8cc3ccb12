// The program's own data files: text, binary and named in-memory files behind one handle.
// Every read is bounded by the caller's size and every failure goes to the error handler.
#include "files/GFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <vector>

namespace {

// Example: byte offset 130000 lies in block 2 at offset 10000.
constexpr size_t MemBlockSize = 60000;

struct MemBlock {
    std::array<char, MemBlockSize> data;
    // Bytes in use in this block.
    size_t fill = 0;
};

// Every block but the last is full, so a byte offset locates a block directly.
struct MemFile {
    std::vector<std::unique_ptr<MemBlock>> blocks;

    size_t size() const {
        // Example: three blocks with the last filled to 100 give 2 × 60000 + 100 = 120100.
        return blocks.empty() ? 0 : (blocks.size() - 1) * MemBlockSize + blocks.back()->fill;
    }
    void truncate(size_t length) {
        // Rounds up, e.g. length 60001 keeps 2 blocks with the last filled to 1; length 0 drops
        // every block. Never adds blocks.
        size_t count = (length + MemBlockSize - 1) / MemBlockSize;
        blocks.resize(std::min(count, blocks.size()));
        if (!blocks.empty())
            blocks.back()->fill = length - (blocks.size() - 1) * MemBlockSize;
    }
};

// Handles share a memory file, so dropping it from the list never leaves a handle dangling.
std::map<std::string, std::shared_ptr<MemFile>> MemFileList;

void defaultHandler(const char *path, const char *message) {
    // Used until GFileSetErrorHandler installs another.
    std::fprintf(stderr, "IO ERROR: %s - %s\n", path, message);
}

GFileErrorHandler ErrorHandler = defaultHandler;

// Limit on the text of a number; anything longer is not a number we wrote.
constexpr size_t MaxNumberLen = 64;

} // namespace

// A handle reads either a stream or a shared memory file, never both; swap marks binary files
// whose magic appears byte-reversed.
struct GFile {
    std::string path;
    int kind = GF_TEXT;
    std::FILE *stream = nullptr;
    bool swap = false;
    std::shared_ptr<MemFile> mem;
    size_t pos = 0;       // memory files: byte offset from the start
    bool writing = false; // opened for writing; memory files then end at the position on close

    // Closes without reporting; closeFile clears stream first so nothing is closed twice.
    ~GFile() {
        if (stream)
            std::fclose(stream);
    }
};

namespace {

// Always returns 1, so callers can return its result as their failure.
int report(const GFile *file, const char *message) {
    ErrorHandler(file->path.c_str(), message);
    return 1;
}

int reportErrno(const std::string &path) {
    ErrorHandler(path.c_str(), std::strerror(errno));
    return 1;
}

// The end of a stream is either a system error or simply the end of the data.
int reportEnd(const GFile *file) {
    if (file->stream && std::ferror(file->stream))
        return reportErrno(file->path);
    return report(file, "EOF reached");
}

// Memory bytes come back as 0 to 255, so only the end yields EOF.
int getByte(GFile *file) {
    if (file->mem) {
        if (file->pos >= file->mem->size())
            return EOF;
        const MemBlock &block = *file->mem->blocks[file->pos / MemBlockSize];
        return static_cast<unsigned char>(block.data[file->pos++ % MemBlockSize]);
    }
    return std::getc(file->stream);
}

// Ungetting EOF does nothing, so callers may unget whatever getByte returned; a stream relies on
// ungetc's single pushback.
void ungetByte(GFile *file, int c) {
    if (c == EOF)
        return;
    if (file->mem)
        --file->pos;
    else
        std::ungetc(c, file->stream);
}

int readBytes(GFile *file, unsigned char *bytes, size_t count) {
    if (file->stream) {
        if (std::fread(bytes, 1, count, file->stream) != count)
            return reportEnd(file);
        return 0;
    }
    // Memory reads are all or nothing: with 3 bytes left, a 4-byte read fails and consumes none.
    if (file->mem->size() - file->pos < count)
        return report(file, "EOF reached");
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>(getByte(file));
    return 0;
}

int writeBytes(GFile *file, const void *data, size_t count) {
    const char *bytes = static_cast<const char *>(data);
    if (file->stream) {
        if (std::fwrite(bytes, 1, count, file->stream) != count)
            return reportErrno(file->path);
        return 0;
    }
    MemFile &mem = *file->mem;
    for (size_t i = 0; i < count; ++i) {
        size_t index = file->pos / MemBlockSize;
        // A new block is needed only when the position reaches the end of the last full block.
        if (index == mem.blocks.size()) {
            try {
                mem.blocks.push_back(std::make_unique<MemBlock>());
            } catch (const std::bad_alloc &) {
                // Bytes written before the failure stay.
                return report(file, "out of memory");
            }
        }
        MemBlock &block = *mem.blocks[index];
        size_t offset = file->pos % MemBlockSize;
        block.data[offset] = bytes[i];
        // Fill only grows, so overwriting inside the data keeps its length.
        block.fill = std::max(block.fill, offset + 1);
        ++file->pos;
    }
    return 0;
}

// Unlike the colour list, newline counts as white, so items may span lines.
bool isWhite(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

void skipWhite(GFile *file) {
    int c;
    while ((c = getByte(file)) != EOF && isWhite(c)) {
    }
    ungetByte(file, c);
}

// Reads the next run of non-white characters, keeping at most maxLen of them; the rest of
// an overlong run is consumed so that the next item starts in the right place.
int readToken(GFile *file, std::string &token, size_t maxLen, bool *tooLong) {
    token.clear();
    *tooLong = false;
    skipWhite(file);
    int c = getByte(file);
    // Only white space was left.
    if (c == EOF)
        return reportEnd(file);
    for (; c != EOF && !isWhite(c); c = getByte(file)) {
        if (token.size() < maxLen)
            token.push_back(static_cast<char>(c));
        else
            *tooLong = true;
    }
    ungetByte(file, c);
    // Skipping the trailing white space lets GFileEOF report the end right after the last item.
    skipWhite(file);
    return 0;
}

// Binary and memory strings end with a zero byte.
int readZeroTerminated(GFile *file, std::string &text, size_t maxLen) {
    text.clear();
    bool tooLong = false;
    for (;;) {
        int c = getByte(file);
        if (c == EOF)
            return reportEnd(file);
        // The terminator is consumed but not kept.
        if (c == 0)
            break;
        if (text.size() < maxLen)
            text.push_back(static_cast<char>(c));
        else
            tooLong = true;
    }
    // An overlong text is still read up to its zero, so the next item starts in the right place.
    return tooLong ? report(file, "string too long") : 0;
}

int writeZeroTerminated(GFile *file, std::string_view text) {
    if (writeBytes(file, text.data(), text.size()))
        return 1;
    // The empty literal supplies the single zero byte.
    return writeBytes(file, "", 1);
}

// Size counts a terminator: 10 allows 9 characters, and 0 allows none.
size_t maxLength(size_t size) { return size > 0 ? size - 1 : 0; }

// The next blank-separated item of a text file as a number's text; 1 when there is none or it
// is too long to be a number (reported).
int readNumberToken(GFile *file, std::string &token) {
    bool tooLong;
    if (readToken(file, token, MaxNumberLen, &tooLong))
        return 1;
    if (tooLong)
        return report(file, "malformed number");
    return 0;
}

template <class T> int readInteger(GFile *file, T *value) {
    std::string token;
    if (readNumberToken(file, token))
        return 1;
    char *end = nullptr;
    // Cleared so that ERANGE can only come from this call.
    errno = 0;
    long long number = std::strtoll(token.c_str(), &end, 10);
    // Refuses trailing text such as "12x"; the token is never empty here.
    if (*end != '\0')
        return report(file, "malformed number");
    // Checked against the target type, e.g. 40000 read as int16_t is out of range.
    if (errno == ERANGE || number < std::numeric_limits<T>::min() ||
        number > std::numeric_limits<T>::max())
        return report(file, "number out of range");
    *value = static_cast<T>(number);
    return 0;
}

// Underflow and overflow give the nearest value (0 or infinity), as "%g" would have written.
template <class T> int readReal(GFile *file, T *value) {
    std::string token;
    if (readNumberToken(file, token))
        return 1;
    char *end = nullptr;
    T number;
    // Parsing a float directly rounds once instead of going through double.
    if constexpr (sizeof(T) == sizeof(float))
        number = std::strtof(token.c_str(), &end);
    else
        number = std::strtod(token.c_str(), &end);
    // end at the start means no number was parsed at all.
    if (end == token.c_str() || *end != '\0')
        return report(file, "malformed number");
    *value = number;
    return 0;
}

template <class T> int readBinary(GFile *file, T *value) {
    // Bytes in file order, reversed for swapped files before reinterpretation.
    std::array<unsigned char, sizeof(T)> bytes;
    if (readBytes(file, bytes.data(), bytes.size()))
        return 1;
    if (file->swap)
        std::reverse(bytes.begin(), bytes.end());
    *value = std::bit_cast<T>(bytes);
    return 0;
}

template <class T> int writeBinary(GFile *file, T value) {
    auto bytes = std::bit_cast<std::array<unsigned char, sizeof(T)>>(value);
    if (file->swap)
        std::reverse(bytes.begin(), bytes.end());
    return writeBytes(file, bytes.data(), bytes.size());
}

template <class... Args> int writeFormatted(GFile *file, const char *format, Args... args) {
    char buffer[64];
    // The formats in this file ("%d " and "%g ") fit the buffer.
    int length = std::snprintf(buffer, sizeof buffer, format, args...);
    return writeBytes(file, buffer, static_cast<size_t>(length));
}

// Used to recognise a magic written on a host of the other byte order.
uint32_t swapped(uint32_t value) {
    auto bytes = std::bit_cast<std::array<unsigned char, 4>>(value);
    std::reverse(bytes.begin(), bytes.end());
    return std::bit_cast<uint32_t>(bytes);
}

// Append positions at the end and Rewrite empties the file.
enum class OpenMode { Read, Append, Rewrite };

GFileP newHandle(const std::string &path) {
    try {
        GFileP file(new GFile);
        file->path = path;
        return file;
    } catch (const std::bad_alloc &) {
        ErrorHandler(path.c_str(), "out of memory");
        return nullptr;
    }
}

// Handles opened on one path share its memory file, so writes through one are seen through the
// others.
GFileP openMemory(const std::string &path, const std::shared_ptr<MemFile> &mem, OpenMode mode) {
    GFileP file = newHandle(path);
    if (!file)
        return nullptr;
    file->kind = GF_MEMORY;
    file->mem = mem;
    if (mode == OpenMode::Rewrite)
        mem->truncate(0);
    file->pos = mode == OpenMode::Append ? mem->size() : 0;
    file->writing = mode != OpenMode::Read;
    return file;
}

GFileP openExisting(const std::string &path, OpenMode mode, bool quiet = false) {
    // A memory file of that path takes precedence over a file on disk.
    auto found = MemFileList.find(path);
    if (found != MemFileList.end())
        return openMemory(path, found->second, mode);

    GFileP file = newHandle(path);
    if (!file)
        return nullptr;
    file->stream = std::fopen(path.c_str(), "rb");
    if (!file->stream) {
        // quiet silences only this failure to open; later failures are still reported.
        if (!quiet)
            reportErrno(path);
        return nullptr;
    }
    std::array<unsigned char, 4> head;
    // Fewer than 4 bytes, or any other head, leaves the file as text.
    if (std::fread(head.data(), 1, head.size(), file->stream) == head.size()) {
        uint32_t magic = std::bit_cast<uint32_t>(head);
        if (magic == GFMagic) {
            file->kind = GF_BINARY;
        } else if (magic == swapped(GFMagic)) {
            file->kind = GF_BINARY;
            file->swap = true;
        }
    }

    if (mode == OpenMode::Read) {
        // Text files rewind to the start; binary files stay behind the magic, so the first read
        // gets the first value.
        if (file->kind == GF_TEXT && std::fseek(file->stream, 0, SEEK_SET) != 0) {
            reportErrno(path);
            return nullptr;
        }
        // Clears the end flag that a short head read on a tiny file sets.
        std::clearerr(file->stream);
        return file;
    }

    std::fclose(file->stream);
    // Reopened only once the kind and byte order are known; "wb" empties the file, and "ab" keeps
    // swap so appended values match the existing order.
    file->stream = std::fopen(path.c_str(), mode == OpenMode::Append ? "ab" : "wb");
    if (!file->stream) {
        reportErrno(path);
        return nullptr;
    }
    file->writing = true;
    // The magic is written in the order the file already had, so its values stay readable.
    if (mode == OpenMode::Rewrite && file->kind == GF_BINARY && writeBinary(file.get(), GFMagic))
        return nullptr;
    return file;
}

int closeFile(GFile *file) {
    int result = 0;
    // A memory file that was written ends where writing stopped.
    if (file->mem && file->writing)
        file->mem->truncate(file->pos);
    if (file->stream) {
        std::FILE *stream = file->stream;
        // Cleared before closing so the destructor cannot close it again.
        file->stream = nullptr;
        if (std::fclose(stream) != 0)
            result = reportErrno(file->path);
    }
    return result;
}

} // namespace

// Close errors are reported here but never reach the caller; GFileClose returns them.
void GFileDeleter::operator()(GFile *file) const {
    closeFile(file);
    delete file;
}

void GFileSetErrorHandler(GFileErrorHandler handler) {
    // Null restores the default handler.
    ErrorHandler = handler ? handler : defaultHandler;
}

void GFileReportError(const char *path, const char *message) { ErrorHandler(path, message); }

GFileP GFileOpenRead(const std::string &path) { return openExisting(path, OpenMode::Read); }

GFileP GFileTryOpenRead(const std::string &path) {
    return openExisting(path, OpenMode::Read, true);
}

GFileP GFileOpenAppend(const std::string &path) { return openExisting(path, OpenMode::Append); }

GFileP GFileOpenRewrite(const std::string &path) { return openExisting(path, OpenMode::Rewrite); }

// A memory file of that path is reused and emptied rather than replaced, so handles already open
// on it see the new content.
GFileP GFileOpenNew(const std::string &path, int kind) {
    if (kind == GF_MEMORY) {
        std::shared_ptr<MemFile> &mem = MemFileList[path];
        if (!mem) {
            try {
                mem = std::make_shared<MemFile>();
            } catch (const std::bad_alloc &) {
                // Removes the empty slot that the lookup created.
                MemFileList.erase(path);
                ErrorHandler(path.c_str(), "out of memory");
                return nullptr;
            }
        }
        return openMemory(path, mem, OpenMode::Rewrite);
    }
    if (kind != GF_TEXT && kind != GF_BINARY) {
        ErrorHandler(path.c_str(), "unknown file kind");
        return nullptr;
    }
    GFileP file = newHandle(path);
    if (!file)
        return nullptr;
    file->kind = kind;
    // Creates the file or empties an existing one.
    file->stream = std::fopen(path.c_str(), "wb");
    if (!file->stream) {
        reportErrno(path);
        return nullptr;
    }
    file->writing = true;
    // New binary files get the magic in host order.
    if (kind == GF_BINARY && writeBinary(file.get(), GFMagic))
        return nullptr;
    return file;
}

int GFileClose(GFileP file) {
    if (!file)
        return 0;
    // Released so the deleter does not run a second time.
    GFile *handle = file.release();
    int result = closeFile(handle);
    delete handle;
    return result;
}

int GFileEOF(GFile *file) {
    // Memory files need no look-ahead; the position says it all.
    if (file->mem)
        return file->pos >= file->mem->size() ? 1 : 0;
    if (std::feof(file->stream))
        return 1;
    // A stream opened for writing is at its end only once feof says so.
    if (file->writing)
        return 0;
    // Look one byte ahead, so that a reader stops after the last line instead of failing on the
    // read that would hit the end.
    int c = std::getc(file->stream);
    if (c == EOF) {
        // Clears the flag, so a later read meets the end itself and reports it.
        std::clearerr(file->stream);
        return 1;
    }
    std::ungetc(c, file->stream);
    return 0;
}

void GFileFlush(GFile *file) {
    // A no-op for memory files.
    if (file->stream && std::fflush(file->stream) != 0)
        reportErrno(file->path);
}

int GFileKindOf(const GFile *file) { return file->kind; }

// The newline is consumed but not kept; characters past size - 1 are dropped silently and a final
// line without newline is still returned.
int GFileReadLine(GFile *file, std::string &line, size_t size) {
    line.clear();
    int c = getByte(file);
    // Failing only when not a single byte is left.
    if (c == EOF)
        return reportEnd(file);
    size_t maxLen = maxLength(size);
    for (; c != EOF && c != '\n'; c = getByte(file)) {
        if (line.size() < maxLen)
            line.push_back(static_cast<char>(c));
    }
    return 0;
}

int GFileWriteLine(GFile *file, std::string_view text) {
    if (writeBytes(file, text.data(), text.size()))
        return 1;
    return writeBytes(file, "\n", 1);
}

int GFileReadStr(GFile *file, std::string &word, size_t size) {
    // Memory files are not GF_TEXT, so they use zero-terminated strings like binary ones.
    if (file->kind != GF_TEXT)
        return readZeroTerminated(file, word, maxLength(size));
    bool tooLong;
    if (readToken(file, word, maxLength(size), &tooLong))
        return 1;
    return tooLong ? report(file, "word too long") : 0;
}

int GFileReadQuotedStr(GFile *file, std::string &text, size_t size) {
    if (file->kind != GF_TEXT)
        return readZeroTerminated(file, text, maxLength(size));
    text.clear();
    skipWhite(file);
    int quote = getByte(file);
    if (quote == EOF)
        return reportEnd(file);
    // Either quote opens the string, and only the same character closes it.
    if (quote != '"' && quote != '\'') {
        // Put back so the caller can still read the character.
        ungetByte(file, quote);
        return report(file, "missing quote");
    }
    size_t maxLen = maxLength(size);
    bool tooLong = false;
    for (;;) {
        int c = getByte(file);
        if (c == EOF) {
            // Tells a stream error apart from a string that never closes.
            if (file->stream && std::ferror(file->stream))
                return reportErrno(file->path);
            return report(file, "missing closing quote");
        }
        if (c == quote)
            break;
        if (text.size() < maxLen)
            text.push_back(static_cast<char>(c));
        else
            tooLong = true;
    }
    skipWhite(file);
    return tooLong ? report(file, "string too long") : 0;
}

int GFileReadINT32(GFile *file, int32_t *value) {
    // Memory and binary files take the binary branch.
    return file->kind == GF_TEXT ? readInteger(file, value) : readBinary(file, value);
}

int GFileReadINT16(GFile *file, int16_t *value) {
    return file->kind == GF_TEXT ? readInteger(file, value) : readBinary(file, value);
}

int GFileReadFLOAT32(GFile *file, float *value) {
    return file->kind == GF_TEXT ? readReal(file, value) : readBinary(file, value);
}

int GFileReadFLOAT64(GFile *file, double *value) {
    return file->kind == GF_TEXT ? readReal(file, value) : readBinary(file, value);
}

int GFileReadChar(GFile *file, char *value) {
    // Raw byte, white space included.
    int c = getByte(file);
    if (c == EOF)
        return reportEnd(file);
    *value = static_cast<char>(c);
    return 0;
}

int GFileWriteStr(GFile *file, std::string_view word) {
    if (file->kind != GF_TEXT)
        return writeZeroTerminated(file, word);
    if (writeBytes(file, word.data(), word.size()))
        return 1;
    // The space separates this word from the next item.
    return writeBytes(file, " ", 1);
}

int GFileWriteQuotedStr(GFile *file, std::string_view text) {
    if (file->kind != GF_TEXT)
        return writeZeroTerminated(file, text);
    bool hasDouble = text.find('"') != std::string_view::npos;
    bool hasSingle = text.find('\'') != std::string_view::npos;
    std::string body(text);
    char quote = '"';
    // Example: it's is written in double quotes and a"b in single quotes; a text holding both
    // kinds loses its double quotes to single ones and is written in double quotes.
    if (hasDouble && hasSingle)
        // Without escapes such a text cannot be read back; writing its double quotes as single
        // ones keeps the rest of the file readable at the price of that one character.
        std::replace(body.begin(), body.end(), '"', '\'');
    else if (hasDouble)
        quote = '\'';
    if (writeBytes(file, &quote, 1) || writeBytes(file, body.data(), body.size()) ||
        writeBytes(file, &quote, 1))
        return 1;
    // Trailing space as separator, as with words.
    return writeBytes(file, " ", 1);
}

int GFileWriteINT32(GFile *file, int32_t value) {
    return file->kind == GF_TEXT ? writeFormatted(file, "%d ", static_cast<int>(value))
                                 : writeBinary(file, value);
}

int GFileWriteINT16(GFile *file, int16_t value) {
    return file->kind == GF_TEXT ? writeFormatted(file, "%d ", static_cast<int>(value))
                                 : writeBinary(file, value);
}

int GFileWriteFLOAT32(GFile *file, float value) {
    // "%g" keeps six significant digits, so 3.1415927 is written as 3.14159 and reads back
    // rounded.
    return file->kind == GF_TEXT ? writeFormatted(file, "%g ", static_cast<double>(value))
                                 : writeBinary(file, value);
}

int GFileWriteFLOAT64(GFile *file, double value) {
    return file->kind == GF_TEXT ? writeFormatted(file, "%g ", value) : writeBinary(file, value);
}

int GFileWriteChar(GFile *file, char value) { return writeBytes(file, &value, 1); }

// Binary and memory files have no line ends.
int GFileWriteNL(GFile *file) { return file->kind == GF_TEXT ? writeBytes(file, "\n", 1) : 0; }

// Open handles keep the memory files they share; a later GFileOpenNew of the same path starts a
// new one.
void GFileResetMemFiles() { MemFileList.clear(); }
