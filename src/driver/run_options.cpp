#include "driver/run_options.h"

#include "bulletins/bulletin_layouts.h"
#include "common/ascii_case.h"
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
    show_help();
    host::console_write("mervolt: ");
    host::console_write(why);
    console_line(argument);
    host::exit_process(UsageRefusedCode);
}

// The rule is_plain_bulletin_base() applies, said where a name is refused.
constexpr char base_length_digits[] = {static_cast<char>('0' + host::BulletinBaseSize / 10),
                                       static_cast<char>('0' + host::BulletinBaseSize % 10)};
static_assert(host::BulletinBaseSize < 100);
constexpr std::string_view base_length = host::BulletinBaseSize < 10 ? std::string_view{base_length_digits + 1, 1}
                                                                     : std::string_view{base_length_digits, 2};

[[noreturn]] void refuse_base(std::string_view base) {
    show_help();
    host::console_write("mervolt: --as takes a name of 1 to ");
    host::console_write(base_length);
    host::console_write(" letters, digits or ");
    host::console_write(OtherNameCharacters);
    host::console_write(", not beginning with - and not a device: ");
    console_line(base);
    host::exit_process(UsageRefusedCode);
}

// Views cut by hand: substr() would bring in the C++ library for its bounds check alone.
constexpr std::string_view after(std::string_view text, std::size_t count) {
    return {text.data() + count, text.size() - count};
}

// An option that takes a value, as "--as NAME" or "--as=NAME": whether
// `option` is `name` in either form, with its value (taken from `arguments`
// in the first).
bool takes_value(std::string_view name, std::string_view option, std::span<const std::string_view>& arguments,
                 std::string_view& value) {
    if (equal_ignoring_case(option, name)) {
        if (arguments.empty()) refuse("a value must follow ", option);
        value = arguments[0];
        arguments = arguments.subspan(1);
        return true;
    }
    if (option.size() <= name.size() || option[name.size()] != '=' ||
        !equal_ignoring_case({option.data(), name.size()}, name))
        return false;
    value = after(option, name.size() + 1);
    return true;
}

// A bulletin named after one of the run's own headers would be written over
// the art it is made from. The default pair's names keep their own rule: a
// header naming the bulletin copies nothing.
void refuse_headers_named_after_bulletins(std::string_view base, std::span<const std::string_view> arguments) {
    if (equal_ignoring_case(base, DefaultBulletinBase)) return;
    for (const BulletinLayout* layout : {&colour_layout, &plain_layout}) {
        const BulletinFileName bulletin{base, layout->extension};
        for (std::size_t header = 1; header < arguments.size() && header < 3; ++header)
            if (equal_ignoring_case(arguments[header], bulletin.view()))
                refuse("a header that is one of the bulletins: ", arguments[header]);
    }
}

}  // namespace

RunOptions read_options(std::span<const std::string_view>& arguments) {
    if (arguments.size() > MostArguments) refuse("too many arguments: ", arguments[MostArguments]);
    RunOptions options;
    while (!arguments.empty() && arguments[0].starts_with("--")) {
        const std::string_view option = arguments[0];
        arguments = arguments.subspan(1);
        if (option == "--") break;
        const Switch* known = nullptr;
        for (const Switch& s : switches)
            if (equal_ignoring_case(option, s.text)) known = &s;
        if (known != nullptr) {
            known->set(options);
            continue;
        }
        std::string_view value;
        if (takes_value("--as", option, arguments, value)) {
            if (!is_plain_bulletin_base(value) || host::names_a_device(value)) refuse_base(value);
            options.bulletin_base = value;
        } else if (takes_value("--log", option, arguments, value)) {
            // The log is any file the sysop names, but never an option mistaken for one.
            if (value.empty() || value[0] == '-') refuse("--log takes a file's name: ", value);
            options.log_name = value;
        } else {
            refuse("no such option: ", option);
        }
    }
    refuse_headers_named_after_bulletins(options.bulletin_base, arguments);
    return options;
}
