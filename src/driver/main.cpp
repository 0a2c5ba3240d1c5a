// mervolt: ranks a board's users by their total calls and writes the two
// "top callers" bulletins, ZANDRIK.ANS in colour and ZANDRIK.ASC in plain text.
//
//   mervolt <Howmany> [ANSI-HEADER] [ASCII-HEADER]
//   mervolt --help | --version
//
// Run from the directory that holds USERS.DAT. Any failure ends the run at once
// through error_stop(); this file reads as the run, top to bottom.
#include <algorithm>
#include <string_view>

#include "bulletins/bulletin_writer.h"
#include "driver/console_text.h"
#include "driver/count_argument.h"
#include "driver/switches.h"
#include "driver/turn_taking.h"
#include "platform/host.h"
#include "ranking/rank_table.h"
#include "ranking/user_file_scan.h"

namespace {

constexpr int ArgumentsRead = 3;  // arguments after the third are never read

RankTable table;

}  // namespace

int main(int argc, char** argv) {
    host::start();

    std::string_view argument_texts[ArgumentsRead];
    const int argument_count = std::clamp(argc - 1, 0, ArgumentsRead);
    for (int i = 0; i < argument_count; ++i) argument_texts[i] = argv[i + 1];
    const std::span<const std::string_view> arguments{argument_texts, static_cast<std::size_t>(argument_count)};

    if (asks_for_version(arguments)) {
        host::output_write(version_line());
        host::exit_process(0);
    }
    show_banner();
    if (arguments.empty() || asks_for_help(arguments)) {
        show_usage();
        host::exit_process(0);
    }

    const int howmany = howmany_from(arguments[0]);
    take_turn_in_board_directory();
    table.reset();
    scan_user_file(table, std::min(howmany, MaxRanks));
    console_line("");

    host::console_write("ZANDRIK.ANS...");
    write_bulletin(colour_layout, table, howmany, arguments);
    console_line("done!");

    host::console_write("ZANDRIK.ASC...");
    write_bulletin(plain_layout, table, howmany, arguments);
    console_line("done!");

    host::exit_process(0);
}
