/*
 * Runs the command-line client as a child process and collects how it ended. runCli builds the
 * argument list, optionally behind valgrind, and an environment copied from the parent plus the
 * shim variables. It spawns the client with output sent to files, polls until exit or a 300-second
 * deadline, then reads both files into a CliResult.
 */
#include "tests/sweeps/CliRun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace pelloran::sweeps {

namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Trailing newlines are stripped first, so "boom\n\n" gives "boom" rather than an empty line. Text
// without a newline is returned whole.
std::string CliResult::lastErrorLine() const {
    std::string text = err;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const auto newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

CliResult runCli(const CliSetup& setup, const std::filesystem::path& cookies,
                 const std::filesystem::path& stateDir, const std::string& command,
                 const std::filesystem::path& folder,
                 const std::map<std::string, std::string>& shimEnv) {
    std::vector<std::string> args;
    // Exit code 86 on a valgrind error sets such a failure apart from the client's own statuses.
    if (setup.valgrind)
        args = {"valgrind", "--quiet", "--error-exitcode=86", "--leak-check=no",
                "--trace-children=no"};
    args.insert(args.end(),
                {setup.cli.string(), "--connect-to", "127.0.0.1:" + std::to_string(setup.httpsPort),
                 "--ca-file", setup.caFile.string(), "--cookies", cookies.string(), "--state-dir",
                 stateDir.string(), command, folder.string()});

    // The environment is rebuilt as a map so shim keys override inherited ones. Entries without
    // '=' are dropped.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    if (!shimEnv.empty()) {
        for (const auto& [key, value] : shimEnv) env[key] = value;
        env["LD_PRELOAD"] = setup.shimLibrary.string();
        // A sanitized client must accept a library preloaded before its runtime.
        auto& asan = env["ASAN_OPTIONS"];
        // The ':' is added only when ASAN_OPTIONS already holds text, so inherited options are
        // kept.
        asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
    }
    std::vector<std::string> envText;
    for (const auto& [key, value] : env) envText.push_back(key + "=" + value);

    // These pointers point into args and envText, which must stay unchanged until posix_spawnp
    // returns.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The files sit beside the state directory, and O_TRUNC means runs sharing that parent
    // overwrite each other's output.
    const auto outPath = stateDir.parent_path() / "cli.out";
    const auto errPath = stateDir.parent_path() / "cli.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    // posix_spawnp searches PATH, which the bare "valgrind" name needs.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);

    CliResult result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    // Polling with WNOHANG every 5 ms, rather than blocking, lets the deadline be enforced.
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        // The killed child is reaped with a blocking wait; status then stays -1 and killed false,
        // and only timedOut marks the case.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!result.timedOut) {
        // A death by any signal leaves status at -1, and killed is set only for SIGKILL.
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    return result;
}

}  // namespace pelloran::sweeps
