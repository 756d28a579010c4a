// pelloran-sweep: the crash, fault and power-loss sweeps over the command-line client against the
// local cloud (see README.md, "Sweeps"). Each sweep runs the fixed scenario of Scenario.h once
// without interruption for its reference end state, counts the points of one run through the
// call shim, then runs the scenario once per chosen point, disturbs the run there, recovers with
// retry, sync and review until a review plans nothing, and compares the end state with the
// reference. Prints one line per problem and a figure per sweep; exits 1 on any problem.
//
//   pelloran-sweep crash|fault|power [--all | --sample N] [--valgrind]
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/localcloud/LocalCloudProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/sweeps/PowerLoss.h"
#include "tests/sweeps/Scenario.h"
#include "tests/sweeps/ShimLog.h"

namespace {

using namespace pelloran;
using namespace pelloran::sweeps;
namespace fs = std::filesystem;

// A message with the run's own directory and the manifest's name taken out, so that the same
// message from different runs is counted once.
std::string generic(const Scenario& scenario, std::string message) {
    const std::string dir = scenario.dir().string() + "/";
    for (auto at = message.find(dir); at != std::string::npos; at = message.find(dir))
        message.erase(at, dir.size());
    static const std::regex temporary("[0-9a-f]{64}\\.json\\.[0-9a-f-]{36}\\.tmp");
    static const std::regex manifest("[0-9a-f]{64}\\.json");
    message = std::regex_replace(message, temporary, "<manifest>.tmp");
    return std::regex_replace(message, manifest, "<manifest>.json");
}

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Options {
    std::string sweep;
    std::size_t sample = 0;  // 0: every point
    bool valgrind = false;
};

// `count` points spread evenly over 1...total, first and last included.
std::vector<long> evenSample(long total, std::size_t count) {
    std::set<long> chosen;
    if (count == 0 || static_cast<long>(count) >= total) {
        for (long n = 1; n <= total; ++n) chosen.insert(n);
    } else {
        for (std::size_t i = 0; i < count; ++i)
            chosen.insert(1 + static_cast<long>(i * static_cast<std::size_t>(total - 1) /
                                                (count > 1 ? count - 1 : 1)));
    }
    return {chosen.begin(), chosen.end()};
}

class Sweeper {
public:
    Sweeper(Options options, CliSetup setup, testing::LocalCloudProcess& cloud, fs::path root)
        : options_(std::move(options)), setup_(std::move(setup)), cloud_(cloud), root_(root) {}

    int run() {
        Scenario first = next();
        if (const auto failed = first.run("sync"); failed.status != 0)
            return fatal("the uninterrupted sync failed: " + failed.lastErrorLine());
        if (const auto problem = first.recover()) return fatal(*problem);
        reference_ = first.snapshot();
        for (const auto& problem : first.checkReference(reference_)) report("reference", problem);
        for (const auto& problem : first.compare(reference_)) report("reference", problem);
        fs::remove_all(first.dir());

        if (options_.sweep == "crash") crashSweep();
        if (options_.sweep == "fault") faultSweep();
        if (options_.sweep == "power") powerSweep();
        std::cout << options_.sweep << " sweep: " << tried_ << " points tried, " << problems_
                  << " problems found" << notes_ << std::endl;
        return problems_ == 0 ? 0 : 1;
    }

private:
    Scenario next() { return Scenario(cloud_, setup_, root_, index_++); }

    int fatal(const std::string& problem) {
        std::cout << options_.sweep << " sweep: cannot start: " << problem << std::endl;
        return 1;
    }

    void report(const std::string& where, const std::string& problem) {
        ++problems_;
        std::cout << "PROBLEM at " << where << ": " << problem << std::endl;
    }

    std::string label(const Scenario& scenario, const ShimPoint& point) const {
        std::string path = point.path;
        if (path.starts_with(scenario.dir().string()))
            path = path.substr(scenario.dir().string().size() + 1);
        return point.kind + " " + path;
    }

    // A run of the whole scenario through the shim, counting its points.
    std::vector<ShimPoint> countRun(const std::map<std::string, std::string>& extra = {}) {
        Scenario scenario = next();
        auto env = shimEnv(scenario);
        env["PELLORAN_SHIM_DATA"] = (scenario.dir() / "shim.data").string();
        env.insert(extra.begin(), extra.end());
        const CliResult result = scenario.run("sync", env);
        auto points = readShimLog(scenario.dir() / "shim.log");
        countData_ = readBytes(scenario.dir() / "shim.data");
        if (result.status != 0) report("count run", "sync failed: " + result.lastErrorLine());
        for (const auto& problem : scenario.compare(reference_))
            report("count run (the shim must change nothing)", problem);
        fs::remove_all(scenario.dir());
        return points;
    }

    std::map<std::string, std::string> shimEnv(const Scenario& scenario) const {
        return {{"PELLORAN_SHIM_ROOTS",
                 scenario.folder().string() + ":" + scenario.stateDir().string()},
                {"PELLORAN_SHIM_LOG", (scenario.dir() / "shim.log").string()}};
    }

    // Recovers and compares; returns whether the point passed. The scenario's directory stays
    // for a failed point.
    bool settle(const Scenario& scenario, const std::string& where) {
        bool passed = true;
        if (const auto problem = scenario.recover()) {
            report(where, *problem);
            passed = false;
        } else {
            for (const auto& problem : scenario.compare(reference_)) {
                report(where, problem);
                passed = false;
            }
        }
        if (passed)
            fs::remove_all(scenario.dir());
        else
            std::cout << "  (kept in " << scenario.dir() << ")" << std::endl;
        return passed;
    }

    // SIGKILL at each point; the file-system points of temporary files (their fsync and rename)
    // are always among the sample.
    void crashSweep() {
        const auto points = countRun();
        struct Target {
            bool fs;
            long number;
        };
        std::vector<Target> targets;
        std::size_t journals = 0, folderTemporaries = 0, stateTemporaries = 0, notReached = 0;
        if (options_.sample == 0) {
            for (const auto& point : points)
                targets.push_back(point.network() ? Target{false, point.number}
                                                  : Target{true, point.fs});
        } else {
            for (long n : evenSample(static_cast<long>(points.size()), options_.sample))
                targets.push_back({false, n});
            // Before the fsync and before the rename of each download's temporary file.
            for (const auto& point : points)
                if ((point.kind == "fsync" || point.kind == "rename") &&
                    (point.path + point.from).find("/.pelloran-") != std::string::npos)
                    targets.push_back({true, point.fs});
            // Before the first manifest write after each write that holds an upload journal:
            // the request is out, its journal not yet cleared.
            bool journalled = false;
            for (const auto& point : points) {
                const bool manifest = point.kind == "write" && point.path.ends_with(".tmp") &&
                                      point.path.find("/.pelloran-") == std::string::npos;
                if (!manifest || point.data < 0) continue;
                if (journalled) targets.push_back({true, point.fs});
                journalled = std::string_view(countData_)
                                 .substr(static_cast<std::size_t>(point.data),
                                         static_cast<std::size_t>(point.len))
                                 .find("\"journal\"") != std::string_view::npos;
            }
        }
        for (const auto& target : targets) {
            Scenario scenario = next();
            auto env = shimEnv(scenario);
            env[target.fs ? "PELLORAN_SHIM_KILL_AT_FS" : "PELLORAN_SHIM_KILL_AT"] =
                std::to_string(target.number);
            const CliResult result = scenario.run("sync", env);
            ++tried_;
            std::string where =
                (target.fs ? "file-system point " : "point ") + std::to_string(target.number);
            const auto log = readShimLog(scenario.dir() / "shim.log");
            if (!log.empty() && log.back().killed)
                where += " (" + label(scenario, log.back()) + ")";
            if (!result.killed) {
                ++notReached;
                if (result.status != 0)
                    report(where, "unkilled sync failed: " + result.lastErrorLine());
            }
            if (scenario.journalPending()) ++journals;
            for (const auto& name : scenario.leftovers())
                ++(name.starts_with("folder/") ? folderTemporaries : stateTemporaries);
            settle(scenario, where);
        }
        notes_ = " (" + std::to_string(points.size()) + " points in a run; kills that left an " +
                 "upload journal: " + std::to_string(journals) +
                 ", temporary files left in the folder: " + std::to_string(folderTemporaries) +
                 ", in the state directory: " + std::to_string(stateTemporaries) +
                 "; runs that ended before their point: " + std::to_string(notReached) + ")";
        if (journals == 0)
            report("crash sweep",
                   "no kill fell between an upload request and the journal's clearing");
        if (folderTemporaries == 0)
            report("crash sweep",
                   "no kill fell between a download's temporary write and its rename");
    }

    // EIO, ENOSPC and EMFILE at each open, write, fsync and rename below the folder and the
    // state directory: the run fails with a message, the next runs recover.
    void faultSweep() {
        const auto points = countRun({{"PELLORAN_SHIM_KINDS", "open,write,fsync,rename"}});
        const std::vector<std::pair<int, const char*>> errors{
            {EIO, "EIO"}, {ENOSPC, "ENOSPC"}, {EMFILE, "EMFILE"}};
        std::map<std::string, int> messages;
        for (long n : evenSample(static_cast<long>(points.size()), options_.sample)) {
            for (const auto& [code, name] : errors) {
                Scenario scenario = next();
                auto env = shimEnv(scenario);
                env["PELLORAN_SHIM_KINDS"] = "open,write,fsync,rename";
                env["PELLORAN_SHIM_FAIL_AT"] = std::to_string(n);
                env["PELLORAN_SHIM_ERRNO"] = std::to_string(code);
                const CliResult result = scenario.run("sync", env);
                ++tried_;
                std::string where = std::string(name) + " at point " + std::to_string(n);
                const auto log = readShimLog(scenario.dir() / "shim.log");
                for (const auto& point : log)
                    if (point.failed) where += " (" + label(scenario, point) + ")";
                const std::string message = result.lastErrorLine();
                if (result.status != 1 || message.empty())
                    report(where, "expected a failure with a message, got status " +
                                      std::to_string(result.status) + ": " + message);
                else
                    ++messages[generic(scenario, message)];
                settle(scenario, where);
            }
        }
        notes_ = " (" + std::to_string(points.size()) +
                 " open/write/fsync/rename points in a run; messages:";
        for (const auto& [message, count] : messages)
            notes_ += "\n  " + std::to_string(count) + "x " + message;
        notes_ += ")";
    }

    // A power loss at each file-system point: every state the model allows, recovered.
    void powerSweep() {
        const auto points = countRun();
        long total = 0;
        for (const auto& point : points) total += point.network() ? 0 : 1;
        std::vector<long> crashes = evenSample(total, options_.sample);
        crashes.push_back(total + 1);  // after the run: what its exit left unsynced
        std::size_t images = 0;
        for (long k : crashes) {
            std::size_t count = 1;
            std::vector<ShimPoint> firstKinds;
            for (std::size_t i = 0; i < count; ++i) {
                Scenario scenario = next();
                PowerLossModel model({scenario.folder(), scenario.stateDir()});
                auto env = shimEnv(scenario);
                env["PELLORAN_SHIM_KILL_AT_FS"] = std::to_string(k);
                env["PELLORAN_SHIM_DATA"] = (scenario.dir() / "shim.data").string();
                scenario.run("sync", env);
                auto log = readShimLog(scenario.dir() / "shim.log");
                model.record(log, scenario.dir() / "shim.data");
                const auto states = model.crashImages();
                if (i == 0) count = states.size();
                if (i >= states.size()) {
                    report("power loss at file-system point " + std::to_string(k),
                           "a repeated run left fewer crash states");
                    break;
                }
                ++tried_;
                ++images;
                model.materialize(states[i].second);
                settle(scenario, "power loss at file-system point " + std::to_string(k) +
                                     ", crash state " + std::to_string(i + 1) + " of " +
                                     std::to_string(states.size()));
            }
        }
        notes_ = " (" + std::to_string(total) + " file-system points in a run, " +
                 std::to_string(crashes.size()) + " crash points, " + std::to_string(images) +
                 " distinct crash states recovered)";
    }

    Options options_;
    CliSetup setup_;
    testing::LocalCloudProcess& cloud_;
    fs::path root_;
    Snapshot reference_;
    int index_ = 0;
    std::size_t tried_ = 0, problems_ = 0;
    std::string notes_;
    std::string countData_;  // what the count run wrote to files
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--all")
            options.sample = 0;
        else if (args[i] == "--sample" && i + 1 < args.size())
            options.sample = std::stoul(args[++i]);
        else if (args[i] == "--valgrind")
            options.valgrind = true;
        else if (options.sweep.empty() &&
                 (args[i] == "crash" || args[i] == "fault" || args[i] == "power"))
            options.sweep = args[i];
        else
            options.sweep = "?";
    }
    if (options.sweep.empty() || options.sweep == "?") {
        std::cerr << "Usage: pelloran-sweep crash|fault|power [--all | --sample N] [--valgrind]\n";
        return 2;
    }
    try {
        testing::LocalCloudProcess cloud;
        testing::TempFolder work("pelloran-sweep");
        CliSetup setup{PELLORAN_CLI_BINARY, PELLORAN_SHIM_LIBRARY, cloud.httpsPort(),
                       cloud.caFile(), options.valgrind};
        Sweeper sweeper(options, setup, cloud, fs::canonical(work.path()));
        return sweeper.run();
    } catch (const std::exception& error) {
        std::cout << options.sweep << " sweep: stopped: " << error.what() << std::endl;
        return 1;
    }
}
