// The library routines the compiler calls on its own, with no C library to
// bring them: copies, fills and comparisons of memory, and the length of a
// string. The string instructions do the work, four bytes a step and the
// rest one at a time; every pointer is in the one segment, where DS and ES
// both lie.
#include <cstddef>

extern "C" {

void* memcpy(void* to, const void* from, std::size_t count) {
    void* const result = to;
    std::size_t rest = count & 3;
    count >>= 2;
    asm volatile("rep movsl\n\tmovl %[rest], %%ecx\n\trep movsb"
                 : "+D"(to), "+S"(from), "+c"(count)
                 : [rest] "d"(rest)  // EDX: free once `from` is in ESI, and no register to save
                 : "memory");
    return result;
}

void* memmove(void* to, const void* from, std::size_t count) {
    if (to <= from || static_cast<const char*>(from) + count <= to) return memcpy(to, from, count);
    // Overlapping from below: copy from the end down.
    void* last_to = static_cast<char*>(to) + count - 1;
    const void* last_from = static_cast<const char*>(from) + count - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(last_to), "+S"(last_from), "+c"(count) : : "memory");
    return to;
}

void* memset(void* to, int byte, std::size_t count) {
    void* const result = to;
    std::size_t rest = count & 3;
    count >>= 2;
    asm volatile("rep stosl\n\tmovl %[rest], %%ecx\n\trep stosb"
                 : "+D"(to), "+c"(count)
                 : "a"(static_cast<unsigned char>(byte) * 0x01010101u), [rest] "d"(rest)
                 : "memory");
    return result;
}

int memcmp(const void* a, const void* b, std::size_t count) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (; count > 0; --count, ++x, ++y)
        if (*x != *y) return *x < *y ? -1 : 1;
    return 0;
}

std::size_t strlen(const char* text) {
    const char* end = text;
    while (*end != '\0') ++end;
    return static_cast<std::size_t>(end - text);
}

}  // extern "C"
