// Fuzzes the header text rules: fed in pieces of any size, the copy equals a
// plain reading of the rules, and never writes past the room it was promised.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bulletins/header_text.h"
#include "expected_bulletin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0] % 64 + 1;  // the first byte chooses how the header arrives
    const std::string_view header{reinterpret_cast<const char*>(data + 1), size - 1};

    HeaderText text;
    std::string copied;
    for (std::size_t at = 0; at < header.size() && !text.ended(); at += piece) {
        const std::string_view part = header.substr(at, piece);
        std::vector<char> out(2 * part.size());  // exactly the room promised: the sanitizer sees any overrun
        copied.append(out.data(), text.copy({part.data(), part.size()}, out.data()));
    }
    std::vector<char> last(2);
    copied.append(last.data(), text.finish(last.data()));

    if (copied != copied_header(header)) std::abort();
    return 0;
}
