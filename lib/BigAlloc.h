// Allocator for large working buffers that are filled right after they grow: new elements are
// left uninitialised, and buffers of a megabyte or more come in huge pages where the system has
// them, so that the first fill does not fault in every small page on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <vector>

template <class T> class BigAlloc {
  public:
    using value_type = T;

    BigAlloc() = default;
    template <class U> BigAlloc(const BigAlloc<U> &) {}

    T *allocate(size_t count) {
        if (count > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        const size_t bytes = count * sizeof(T);
        if (bytes < Large)
            return static_cast<T *>(::operator new(bytes));
        const size_t rounded = (bytes + HugePage - 1) / HugePage * HugePage;
        void *p = std::aligned_alloc(HugePage, rounded);
        if (p == nullptr)
            throw std::bad_alloc();
        madvise(p, rounded, MADV_HUGEPAGE); // advice only: small pages serve as well
        return static_cast<T *>(p);
    }

    void deallocate(T *p, size_t count) {
        if (count * sizeof(T) < Large)
            ::operator delete(p);
        else
            std::free(p);
    }

    // Default-initialises: no zeros for arithmetic types.
    template <class U> void construct(U *p) { ::new (static_cast<void *>(p)) U; }
    template <class U, class... Args> void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(static_cast<Args &&>(args)...);
    }

    template <class U> bool operator==(const BigAlloc<U> &) const { return true; }

  private:
    static constexpr size_t HugePage = size_t(2) << 20;
    static constexpr size_t Large = size_t(1) << 20;
};

// A vector whose growth leaves the new values to the caller.
template <class T> using BigVector = std::vector<T, BigAlloc<T>>;
