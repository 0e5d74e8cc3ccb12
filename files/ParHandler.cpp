// The process-wide store of named, typed parameters. Errors are printed and leave the store
// unchanged; getters then return their neutral value.
#include "files/ParHandler.h"

#include <cstdio>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

namespace {

using StrElem = std::optional<std::string>;
// The alternative's index is the parameter's type.
using ParValue = std::variant<int, double, std::string, std::vector<int>, std::vector<double>,
                              std::vector<StrElem>>;

// std::string compares with char_traits, i.e. byte-wise like memcmp.
std::map<std::string, ParValue, std::less<>> ParStore;

// Names longer than 32 bytes are refused by nameOk on every get and set path. ParDefined and
// ParUndefine skip that check, so for such a name they silently find nothing.
constexpr size_t MaxNameLen = 32;
// This byte limit applies to string values in ParSetStrVal, ParSetStrArrVal and undumpArray. A
// longer string is reported, and the earlier value, or the absence of one, is kept.
constexpr size_t MaxValueLen = 4096;
// A larger index is a mistake, not a setting; refusing it keeps a typo from claiming gigabytes.
constexpr int MaxArrSize = 1 << 20;
// Strings in a parameter file are read up to this length so that an overlong value is refused
// with "value too long" and the rest of the file is still read.
constexpr size_t FileStringSize = (1 << 20) + 1;

// The array is indexed by ParValue::index(), so its order must follow the variant's alternatives
// and the ParType enumerators. ParUndump recognises exactly these six tags.
const char *const TypeTags[] = {"i", "d", "s", "ia", "da", "sa"};

// The string_view is copied into a std::string because %s needs a null-terminated buffer.
// Parameter errors go to standard error, not to the GFile error handler.
void parError(std::string_view name, const char *text) {
    std::fprintf(stderr, "PARAMETER ERROR: %s - %s\n", std::string(name).c_str(), text);
}

bool nameOk(std::string_view name) {
    if (name.size() <= MaxNameLen)
        return true;
    parError(name, "name too long");
    return false;
}

// Nothing is ever created here. Three cases report and return nullptr: an overlong name, a missing
// entry, or a stored alternative other than T. For example, findValue<int> on a parameter set by
// ParSetDoubleVal prints "wrong type".
template <class T> const T *findValue(std::string_view name) {
    if (!nameOk(name))
        return nullptr;
    auto found = ParStore.find(name);
    if (found == ParStore.end()) {
        parError(name, "not found");
        return nullptr;
    }
    const T *value = std::get_if<T>(&found->second);
    if (!value)
        parError(name, "wrong type");
    return value;
}

// The parameter as type T, created when it does not exist; nullptr (reported) otherwise.
template <class T> T *valueForSet(std::string_view name) {
    if (!nameOk(name))
        return nullptr;
    auto found = ParStore.find(name);
    // A new entry starts as T{}, which is 0, 0.0, an empty string or an empty array. An existing
    // entry of another type is left unchanged and reported just below.
    if (found == ParStore.end())
        found = ParStore.emplace(std::string(name), T{}).first;
    T *value = std::get_if<T>(&found->second);
    if (!value)
        parError(name, "wrong type");
    return value;
}

// The value is assigned only when valueForSet returns a slot. Setting an int parameter through
// ParSetDoubleVal therefore never changes its type.
template <class T> void setScalar(std::string_view name, T value) {
    if (T *slot = valueForSet<T>(name))
        *slot = std::move(value);
}

template <class T> T getArrayElement(std::string_view name, int index, T neutral) {
    const auto *array = findValue<std::vector<T>>(name);
    if (!array)
        return neutral;
    // Valid indices run from 0 to size - 1. For example, index 3 on a three-element array is
    // reported and returns the neutral value.
    if (index < 0 || static_cast<size_t>(index) >= array->size()) {
        parError(name, "index out of bounds");
        return neutral;
    }
    return (*array)[static_cast<size_t>(index)];
}

template <class T> void setArrayElement(std::string_view name, int index, T value) {
    if (!nameOk(name))
        return;
    if (index < 0) {
        parError(name, "index < 0");
        return;
    }
    // This is recorded before valueForSet may create the entry, so that a failed growth removes
    // only an array this call created. An existing array is kept at its old size.
    bool existed = ParStore.find(name) != ParStore.end();
    auto *array = valueForSet<std::vector<T>>(name);
    if (!array)
        return;
    size_t slot = static_cast<size_t>(index);
    if (slot >= array->size()) {
        try {
            // Indices of 1 << 20 (1048576) or more take the same path as a real allocation
            // failure. For example, index 1048575 grows the array to 1048576 elements, while index
            // 1048576 is refused.
            if (index >= MaxArrSize)
                throw std::bad_alloc();
            // The new slots hold 0, 0.0 or an empty optional. For example, setting index 5 on an
            // empty array leaves six elements, five of them unset.
            array->resize(slot + 1);
        } catch (const std::bad_alloc &) {
            if (!existed)
                ParStore.erase(ParStore.find(name));
            parError(name, "out of memory");
            return;
        }
    }
    (*array)[slot] = std::move(value);
}

// This is the visitor ParDump uses for the payload after the name and tag. An array is written as
// its count, then each element after a newline. The first failing write returns 1.
struct ValueWriter {
    GFile *file;

    int operator()(int value) const { return GFileWriteINT32(file, value); }
    int operator()(double value) const { return GFileWriteFLOAT64(file, value); }
    int operator()(const std::string &value) const { return GFileWriteQuotedStr(file, value); }
    // An unset element is written as an empty quoted string, so it comes back from ParUndump as a
    // set empty string, which reads the same.
    int operator()(const StrElem &value) const { return (*this)(value.value_or(std::string())); }
    template <class T> int operator()(const std::vector<T> &array) const {
        if (GFileWriteINT32(file, static_cast<int32_t>(array.size())))
            return 1;
        for (const T &element : array)
            if (GFileWriteNL(file) || (*this)(element))
                return 1;
        return 0;
    }
};

// The value goes through an int32_t because GFileReadINT32 takes that type. *value is assigned
// only on success.
int readElement(GFile *file, int *value) {
    int32_t number;
    if (GFileReadINT32(file, &number))
        return 1;
    *value = number;
    return 0;
}

int readElement(GFile *file, double *value) { return GFileReadFLOAT64(file, value); }

int readElement(GFile *file, std::string *value) {
    // FileStringSize is used instead of the default 4097 so that a long string is consumed whole
    // and refused afterwards. A read error here would end the whole undump.
    return GFileReadQuotedStr(file, *value, FileStringSize);
}

// Reads an array of n elements and makes it the value of the parameter. An array that the
// store refuses (bad name, other type) is still read, so the next parameter starts in place.
template <class T, class Elem> int undumpArray(GFile *file, const std::string &name) {
    int32_t count;
    if (GFileReadINT32(file, &count))
        return 1;
    // A negative count reads no elements and empties an existing array.
    size_t size = count > 0 ? static_cast<size_t>(count) : 0;
    std::vector<T> *array = nullptr;
    // An oversized count is reported, but its elements are still consumed below. Because array
    // stays nullptr, nothing is stored.
    if (size > static_cast<size_t>(MaxArrSize)) {
        if (nameOk(name))
            parError(name, "out of memory");
    } else {
        array = valueForSet<std::vector<T>>(name);
    }
    for (size_t index = 0; index < size; ++index) {
        Elem element{};
        if (readElement(file, &element))
            return 1;
        if (!array)
            continue;
        // Existing elements are overwritten in place. emplace_back only runs while the stored
        // array is shorter than the position being read.
        if (index >= array->size())
            array->emplace_back();
        if constexpr (std::is_same_v<Elem, std::string>) {
            // An overlong string skips assignment, so that element keeps its earlier value or
            // stays unset.
            if (element.size() > MaxValueLen) {
                parError(name, "value too long");
                continue;
            }
        }
        (*array)[index] = std::move(element);
    }
    // This truncates a longer existing array. For example, a stored array of 5 elements and a
    // count of 3 drops indices 3 and 4. A read error earlier returns before this step and leaves a
    // partly updated array.
    if (array)
        array->resize(size);
    return 0;
}

} // namespace

// Unlike the getters, this neither checks the name length nor reports anything.
int ParDefined(std::string_view name) { return ParStore.find(name) != ParStore.end() ? 1 : 0; }

int ParGetIntVal(std::string_view name) {
    const int *value = findValue<int>(name);
    return value ? *value : 0;
}

double ParGetDoubleVal(std::string_view name) {
    const double *value = findValue<double>(name);
    return value ? *value : 0.0;
}

std::string ParGetStrVal(std::string_view name) {
    const std::string *value = findValue<std::string>(name);
    return value ? *value : std::string();
}

void ParSetIntVal(std::string_view name, int value) { setScalar(name, value); }

void ParSetDoubleVal(std::string_view name, double value) { setScalar(name, value); }

void ParSetStrVal(std::string_view name, std::string_view text) {
    if (!nameOk(name))
        return;
    // The length is checked before setScalar, so an overlong text never creates the parameter.
    if (text.size() > MaxValueLen) {
        parError(name, "value too long");
        return;
    }
    setScalar(name, std::string(text));
}

int ParGetArrSize(std::string_view name) {
    if (!nameOk(name))
        return 0;
    auto found = ParStore.find(name);
    if (found == ParStore.end()) {
        parError(name, "not found");
        return 0;
    }
    return std::visit(
        [&](const auto &value) -> int {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, int> || std::is_same_v<T, double> ||
                          std::is_same_v<T, std::string>) {
                parError(name, "not array type");
                return 0;
            } else {
                return static_cast<int>(value.size());
            }
        },
        found->second);
}

int ParGetIntArrVal(std::string_view name, int index) {
    return getArrayElement<int>(name, index, 0);
}

double ParGetDoubleArrVal(std::string_view name, int index) {
    return getArrayElement<double>(name, index, 0.0);
}

std::string ParGetStrArrVal(std::string_view name, int index) {
    // Both errors and never-set elements end up as an empty string through value_or.
    return getArrayElement<StrElem>(name, index, std::nullopt).value_or(std::string());
}

void ParSetIntArrVal(std::string_view name, int index, int value) {
    setArrayElement(name, index, value);
}

void ParSetDoubleArrVal(std::string_view name, int index, double value) {
    setArrayElement(name, index, value);
}

void ParSetStrArrVal(std::string_view name, int index, std::string_view text) {
    if (!nameOk(name))
        return;
    if (text.size() > MaxValueLen) {
        parError(name, "value too long");
        return;
    }
    setArrayElement(name, index, StrElem(std::string(text)));
}

void ParUndefine(std::string_view name) {
    auto found = ParStore.find(name);
    if (found != ParStore.end())
        ParStore.erase(found);
}

// The layout is the count and two newlines, then one line per parameter holding name, tag and
// payload, then a final newline. Parameters are written in map order, i.e. names sorted byte-wise.
int ParDump(GFile *file) {
    if (GFileWriteINT32(file, static_cast<int32_t>(ParStore.size())) || GFileWriteNL(file) ||
        GFileWriteNL(file))
        return 1;
    for (const auto &[name, value] : ParStore) {
        if (GFileWriteStr(file, name) || GFileWriteStr(file, TypeTags[value.index()]) ||
            std::visit(ValueWriter{file}, value) || GFileWriteNL(file))
            return 1;
    }
    return GFileWriteNL(file);
}

// Entries are merged into the current store; existing parameters that are not in the file stay. A
// read error or an unknown tag returns 1 and keeps the entries read before it.
int ParUndump(GFile *file) {
    int32_t count;
    if (GFileReadINT32(file, &count))
        return 1;
    for (int32_t i = 0; i < count; ++i) {
        std::string name, tag;
        if (GFileReadStr(file, name) || GFileReadStr(file, tag))
            return 1;
        int result = 0;
        if (tag == "i") {
            int value;
            // Scalars go through the public setters, so the same name, type and length checks
            // apply as for calls from code.
            if (!(result = readElement(file, &value)))
                ParSetIntVal(name, value);
        } else if (tag == "d") {
            double value;
            if (!(result = readElement(file, &value)))
                ParSetDoubleVal(name, value);
        } else if (tag == "s") {
            std::string value;
            if (!(result = readElement(file, &value)))
                ParSetStrVal(name, value);
        } else if (tag == "ia") {
            result = undumpArray<int, int>(file, name);
        } else if (tag == "da") {
            result = undumpArray<double, double>(file, name);
        } else if (tag == "sa") {
            result = undumpArray<StrElem, std::string>(file, name);
        } else {
            // The payload length of an unknown tag cannot be known, so reading cannot continue
            // with the next parameter.
            parError(name, "unknown type");
            return 1;
        }
        if (result)
            return result;
    }
    return 0;
}

// This also drops every array and string the store owned.
void ParReset() { ParStore.clear(); }
