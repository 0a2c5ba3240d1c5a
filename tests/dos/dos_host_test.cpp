// The DOS host's pieces that a run under DOSBox cannot reach: a critical error
// (DOSBox raises none) and a command tail with tabs and code-page bytes (its
// shell passes no tab on). Built for the build machine; nothing here calls DOS.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dos/dos_host.h"

// What start.S and the common code give the host in the program.
extern "C" {
volatile std::uint8_t dos_critical_error = host::dos::NoCriticalError;
}
void error_stop(int code, const FileSite&) { throw std::runtime_error(std::to_string(code)); }

namespace {

TEST(DosHost, ErrorNumbersAndCriticalErrorsBecomeTheirCodes) {
    const struct {
        std::uint8_t critical_error;  // as the int 24h handler kept it
        std::uint16_t error;          // as the failed call returned it
        int code;
    } cases[] = {
        {host::dos::NoCriticalError, 2, 2},  {host::dos::NoCriticalError, 3, 3},
        {host::dos::NoCriticalError, 5, 5},  {host::dos::NoCriticalError, 32, 32},
        {host::dos::NoCriticalError, 19, 150},  // DOS's own number for a write-protected disk
        {host::dos::NoCriticalError, 21, 152}, {host::dos::NoCriticalError, 31, 162},
        {0x00, 83, 150},  // failed from the handler: its number counts, not DOS's 83
        {0x02, 83, 152},  {0x0C, 83, 162}, {0x0A, 5, 160},
    };
    for (const auto& c : cases) {
        dos_critical_error = c.critical_error;
        EXPECT_EQ(host::dos::code_of(c.error), c.code) << int{c.critical_error} << " " << c.error;
    }
    dos_critical_error = host::dos::NoCriticalError;
}

std::vector<std::string> arguments_of(const std::string& tail) {
    std::string with_length = static_cast<char>(tail.size()) + tail;
    const int count = host::dos::split_command_tail(reinterpret_cast<const unsigned char*>(with_length.data()));
    std::vector<std::string> arguments(dos_arguments + 1, dos_arguments + count);
    EXPECT_EQ(dos_arguments[count], nullptr);
    return arguments;
}

TEST(DosHost, TheCommandTailPartsAtEveryByteUpTo20h) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(arguments_of(""), Words{});
    EXPECT_EQ(arguments_of(" 10 header.ans\r"), (Words{"10", "header.ans"}));
    EXPECT_EQ(arguments_of("\t10\x01h.ans\x1f\x20h.asc"), (Words{"10", "h.ans", "h.asc"}));
    EXPECT_EQ(arguments_of(" \"two words\" \x80\xff"), (Words{"\"two", "words\"", "\x80\xff"}));  // no quoting
    EXPECT_EQ(arguments_of(" 1"), Words{"1"});  // a longer tail before it leaves nothing behind
    EXPECT_EQ(arguments_of(std::string(127, 'x')), Words{std::string(127, 'x')});
    std::string most;
    for (int i = 0; i < host::dos::MostArguments; ++i) most += "a ";
    EXPECT_EQ(arguments_of(most.substr(0, 127)).size(), 64u);
}

}  // namespace
