#include "driver/run_options.h"

#include "driver/console_text.h"
#include "platform/host.h"

namespace {

constexpr int UsageRefusedCode = 1;

// The options that take no name, each with what it sets. One table and one
// loop keep the DOS image small.
struct Switch {
    std::string_view text;
    void (*set)(RunOptions&);
};

constexpr Switch switches[] = {
    {"--month", [](RunOptions& o) { o.ranked_by = RankedBy::MonthCalls; }},
    {"--quiet", [](RunOptions& o) { o.quiet = true; }},
    {"--preview", [](RunOptions& o) { o.preview = Preview::Colour; }},
    {"--preview=plain", [](RunOptions& o) { o.preview = Preview::Plain; }},
};

[[noreturn]] void refuse(std::string_view why, std::string_view argument) {
    show_usage();
    host::console_write("mervolt: ");
    host::console_write(why);
    console_line(argument);
    host::exit_process(UsageRefusedCode);
}

// Views cut by hand: substr() would bring in the C++ library for its bounds check alone.
constexpr std::string_view after(std::string_view text, std::size_t count) {
    return {text.data() + count, text.size() - count};
}

}  // namespace

RunOptions read_options(std::span<const std::string_view>& arguments) {
    RunOptions options;
    while (!arguments.empty() && arguments[0].starts_with("--")) {
        const std::string_view option = arguments[0];
        arguments = arguments.subspan(1);
        if (option == "--") break;
        const Switch* known = nullptr;
        for (const Switch& s : switches)
            if (option == s.text) known = &s;
        if (known != nullptr) {
            known->set(options);
            continue;
        }
        // "--as NAME" or "--as=NAME".
        if (option != "--as" && !option.starts_with("--as=")) refuse("no such option: ", option);
        std::string_view base = after(option, 5);
        if (option == "--as") {
            if (arguments.empty()) refuse("--as needs a name: ", option);
            base = arguments[0];
            arguments = arguments.subspan(1);
        }
        if (!is_plain_bulletin_base(base))
            refuse("--as takes a plain file name, no path, of letters, digits, _ and -: ", base);
        options.bulletin_base = base;
    }
    return options;
}
