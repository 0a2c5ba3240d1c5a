// Times commands side by side in interleaved rounds: each round runs every
// command once, so that a busy machine weighs on all of them alike, and each
// round starts one command further along the list, so that none always runs
// right after another. Prints the median time of each command in milliseconds,
// then, for each command after the first FLOORS, the median over the rounds of
// its time over the fastest of those FLOORS in the same round.
//
//   rounds ROUNDS [--prepare SHELL-COMMAND] [--floors FLOORS] COMMAND...
//
// A command is split at blanks and run without a shell, its output thrown
// away; the shell command of --prepare runs before each timing, untimed (to
// drop the page cache, or bring the file back in as a reader would, so that
// every timing meets the state a run meets once, not the one its predecessor
// left). Two rounds are run first and not counted.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int WarmupRounds = 2;

std::vector<std::string> words_of(const std::string& command) {
    std::istringstream in(command);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Runs `words` with standard output and error thrown away; exits on a failure, which would make the timing meaningless.
void run(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child;
    int status = 0;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0 ||
        waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "rounds: %s failed\n", words[0].c_str());
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
}

double milliseconds_of(const std::vector<std::string>& words, const std::string& prepare) {
    if (!prepare.empty() && std::system(prepare.c_str()) != 0) {
        std::fprintf(stderr, "rounds: the prepare command failed\n");
        std::exit(1);
    }
    const auto start = std::chrono::steady_clock::now();
    run(words);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: rounds ROUNDS [--prepare SHELL-COMMAND] [--floors FLOORS] COMMAND...\n");
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    int next = 2;
    std::string prepare;
    if (std::string(argv[next]) == "--prepare" && next + 1 < argc) {
        prepare = argv[next + 1];
        next += 2;
    }
    std::size_t floors = 1;
    if (next + 1 < argc && std::string(argv[next]) == "--floors") {
        floors = static_cast<std::size_t>(std::max(1, std::atoi(argv[next + 1])));
        next += 2;
    }
    std::vector<std::vector<std::string>> commands;
    for (; next < argc; ++next) commands.push_back(words_of(argv[next]));
    if (commands.size() <= floors) return 2;

    std::vector<std::vector<double>> times(commands.size());
    for (int round = 0; round < WarmupRounds + rounds; ++round)
        for (std::size_t turn = 0; turn < commands.size(); ++turn) {
            const std::size_t c = (turn + static_cast<std::size_t>(round)) % commands.size();
            const double spent = milliseconds_of(commands[c], prepare);
            if (round >= WarmupRounds) times[c].push_back(spent);
        }

    for (const std::vector<double>& spent : times) std::printf("%.2f ", median(spent));
    std::size_t floor = 0;
    for (std::size_t f = 1; f < floors; ++f)
        if (median(times[f]) < median(times[floor])) floor = f;
    for (std::size_t c = floors; c < commands.size(); ++c) {
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round) ratios.push_back(times[c][round] / times[floor][round]);
        std::printf("%.3f ", median(ratios));
    }
    std::printf("\n");
    return 0;
}
