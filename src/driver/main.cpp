// mervolt: ranks a board's users by their total calls and writes the two
// "top callers" bulletins, ZANDRIK.ANS in colour and ZANDRIK.ASC in plain text.
//
//   mervolt [OPTION]... <Howmany> [ANSI-HEADER] [ASCII-HEADER]
//   mervolt --help | --version
//
// Run from the directory that holds USERS.DAT. Any failure ends the run at once
// through error_stop(); this file reads as the run, top to bottom.
#include <string_view>

#include "bulletins/bulletin_name.h"
#include "bulletins/bulletin_writer.h"
#include "driver/console_text.h"
#include "driver/count_argument.h"
#include "driver/run_options.h"
#include "driver/switches.h"
#include "driver/board_lock.h"
#include "platform/host.h"
#include "platform/run_log.h"
#include "ranking/rank_table.h"
#include "ranking/user_file_scan.h"

namespace {

constinit RankTable table;  // blank from the start, with no code run to make it so

// Writes one bulletin, with its progress line unless the run is quiet or only a preview.
void write(const BulletinLayout& layout, const RunOptions& options, int howmany,
           std::span<const std::string_view> arguments) {
    const BulletinFileName name{options.bulletin_base, layout.extension};
    const bool shown = !options.quiet && options.preview == Preview::None;
    if (shown) {
        host::console_write(name.view());
        host::console_write("...");
    }
    write_bulletin(layout, name.view(), table, howmany, arguments,
                   options.preview == Preview::None ? Destination::Bulletin : Destination::Preview);
    if (shown) console_line("done!");
}

}  // namespace

int main(int, char** argv) {
    host::start();

    std::string_view argument_room[MostArguments + 1];  // one past the most, to refuse it
    std::span<const std::string_view> arguments = host::arguments(argv, argument_room);

    if (asks_for_version(arguments)) {
        host::output_write(version_line());
        host::exit_process(0);
    }
    if (arguments.empty()) {
        show_banner();
        show_usage();
        host::exit_process(0);
    }
    if (asks_for_help(arguments)) {
        show_banner();
        show_help();
        host::exit_process(0);
    }
    const RunOptions options = read_options(arguments);
    if (!options.quiet) show_banner();
    if (arguments.empty()) {
        show_usage();
        host::exit_process(0);
    }

    keep_run_log(options.log_name);
    const int howmany = howmany_from(arguments[0]);
    if (options.preview == Preview::None) lock_board_directory(options.quiet);
    table.rank_by(options.ranked_by);
    scan_user_file(table, howmany);
    if (!options.quiet) console_line("");

    if (options.preview != Preview::Plain) write(colour_layout, options, howmany, arguments);
    if (options.preview != Preview::Colour) write(plain_layout, options, howmany, arguments);
    log_run_end(0);
    host::exit_process(0);
}
