// pelloran-driver-cli: the sync engine and the service client from a shell.

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/model/ActivityLog.h"
#include "app/model/ManifestFile.h"
#include "app/model/RunSummary.h"
#include "app/service/CloudAPI.h"
#include "app/service/FailureReport.h"
#include "app/service/ServiceCaFile.h"
#include "core/folder/FolderLock.h"
#include "core/folder/SafeFolder.h"
#include "core/sync/SyncEngine.h"
#include "pelloran/Version.h"
#include "tools/CliConfig.h"
#include "tools/CookiesFile.h"
#include "tools/PlanJson.h"
#include "tools/ProgressLines.h"

namespace {

using namespace pelloran;

constexpr const char* usage =
    "Usage: pelloran-driver-cli [options] COMMAND [FOLDER]\n"
    "\n"
    "Keeps one local folder and your Pelloran cloud area in step with the application's engine:\n"
    "it never deletes and never overwrites, on either side.\n"
    "\n"
    "Commands:\n"
    "  account         print the signed-in, verified account identifier\n"
    "  history         print the reviews, syncs and retries recorded in the state directory\n"
    "  review FOLDER   print the plan for FOLDER as JSON; changes nothing\n"
    "  sync FOLDER     review, then carry out exactly that plan; print plan and outcome\n"
    "  retry FOLDER    settle an upload left unconfirmed by an earlier sync\n"
    "\n"
    "Options:\n"
    "  --origin URL        service origin (default: the build's)\n"
    "  --connect-to ADDR   address:port the origin is connected to, or \"\" for none\n"
    "  --ca-file FILE      CA bundle to trust, or \"\" for the system store\n"
    "  --cookies FILE      session cookies in Netscape cookies.txt form (curl -c)\n"
    "  --state-dir DIR     directory of manifest files (default: the application's)\n"
    "  --json              standard error as JSON lines: {\"progress\": ...} (with \"event\"\n"
    "                      and its fields for each report of a review or a transfer) and\n"
    "                      {\"error\": ..., \"detail\": ..., \"path\": ...}; account as JSON\n"
    "  --help              this text\n"
    "  --version           the version\n"
    "\n"
    "Exit status 0 on success, 1 with the error's text (then which file and why) on standard\n"
    "error, 2 for bad usage.\n";

struct Options {
    std::string origin = cli::serviceOrigin;
    std::string connectTo = cli::connectTo;
    std::string caFile;
    std::optional<std::filesystem::path> cookies;
    std::filesystem::path stateDir;
    std::string command;
    std::optional<std::filesystem::path> folder;
    bool json = false;
    // --help or --version: print that and do nothing else.
    bool help = false;
    bool version = false;
};

std::optional<Options> parseArguments(const QStringList& arguments) {
    Options options;
    options.caFile =
        resolveServiceCaFile(cli::caFile, QCoreApplication::applicationDirPath().toStdString(),
                             QDir::homePath().toStdString());
    options.stateDir =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString() + "/" +
        cli::appId;
    std::vector<std::string> positional;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const std::string argument = arguments[i].toStdString();
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= arguments.size()) return std::nullopt;
            return arguments[++i].toStdString();
        };
        if (argument == "--help" || argument == "-h" || argument == "--version") {
            options.help = argument != "--version";
            options.version = argument == "--version";
            return options;
        }
        std::optional<std::string> v;
        if (argument == "--origin" && (v = value()))
            options.origin = *v;
        else if (argument == "--connect-to" && (v = value()))
            options.connectTo = *v;
        else if (argument == "--ca-file" && (v = value()))
            options.caFile = *v;
        else if (argument == "--cookies" && (v = value()))
            options.cookies = *v;
        else if (argument == "--state-dir" && (v = value()))
            options.stateDir = *v;
        else if (argument == "--json")
            options.json = true;
        else if (argument.starts_with("--"))
            return std::nullopt;
        else
            positional.push_back(argument);
    }
    if (positional.empty()) return std::nullopt;
    options.command = positional[0];
    const bool needsFolder = options.command != "account" && options.command != "history";
    if (options.command != "account" && options.command != "history" &&
        options.command != "review" && options.command != "sync" && options.command != "retry")
        return std::nullopt;
    if (positional.size() != (needsFolder ? 2u : 1u)) return std::nullopt;
    if (needsFolder) options.folder = positional[1];
    return options;
}

// --json: every line on standard error is one JSON object.
bool jsonLines = false;

void progress(const std::string& text) {
    if (jsonLines)
        std::cerr << nlohmann::json{{"progress", text}}.dump() << std::endl;
    else
        std::cerr << text << std::endl;
}

// The failure's text, then which file and why.
void reportFailure(const FailureReport& failure) {
    if (jsonLines) {
        nlohmann::json line{{"error", failure.text}, {"detail", failure.detail}};
        line["path"] = failure.path.empty() ? nlohmann::json() : nlohmann::json(failure.path);
        // Paths that are not UTF-8 would make dump() throw; replace such bytes instead.
        std::cerr << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                  << std::endl;
        return;
    }
    std::cerr << failure.text << std::endl;
    if (!failure.detail.empty()) std::cerr << failure.detail << std::endl;
}

class Cli {
public:
    explicit Cli(Options options) : options_(std::move(options)) {}

    QCoro::Task<int> run() {
        std::stop_source stopSource;
        const auto stop = stopSource.get_token();

        if (options_.command == "history") {
            for (const ActivityEntry& entry : ActivityLog(options_.stateDir).read())
                std::cout << describe(entry) << std::endl;
            co_return 0;
        }

        progress("Checking the signed-in account…");
        const auto signedIn = makeApi(std::nullopt);
        const std::string account = co_await signedIn->currentAccount(stop);
        if (options_.command == "account") {
            if (options_.json)
                print({{"accountId", account}});
            else
                std::cout << account << std::endl;
            co_return 0;
        }

        auto folder = std::make_shared<SafeFolder>(*options_.folder);
        ensureManifestDirectory(options_.stateDir);
        ManifestFile file(options_.stateDir, account, folder->identity());
        // Held until the command ends; taken before the manifest is read, so that it is current.
        const auto lock = FolderLock::take(*folder, [&file] { file.removeLeftovers(); });
        // The engine's client goes on over the connection the account check opened.
        auto api = makeApi(account);
        api->shareSession(signedIn->session());
        SyncEngine engine(
            file.load(), folder, std::move(api),
            [file](const Manifest& manifest) { file.persist(manifest); }, [] { return true; });

        if (options_.command == "retry") {
            begin("retry");
            const bool pending = engine.manifest().journal.has_value();
            progress(pending ? "Settling the pending upload…" : "No upload is pending.");
            co_await engine.retryPending(stop);
            const std::string outcome =
                pending ? "Upload confirmed. Review sync again." : "No upload was pending.";
            print({{"outcome", outcome}});
            record("completed", outcome);
            co_return 0;
        }

        begin("review");
        progress("Reading metadata and local checksums. No files are being changed.");
        ProgressLines lines(options_.json);
        const auto write = [&lines](const SyncProgress& event) {
            if (const auto line = lines.lineFor(event)) std::cerr << *line << std::endl;
        };
        // A review's reports give no text line: without --json nobody asks for them.
        if (options_.json) engine.setProgressHandler(write);
        SyncPlan plan = co_await engine.review(stop);
        const auto planText = planJson(plan);
        const std::string reviewed =
            plan.actions.empty()
                ? "Up to date. No transfers prepared."
                : "Review " + std::to_string(plan.actions.size()) + " transfers, then sync.";
        if (options_.command == "review") {
            print(planText);
            progress(reviewed);
            record("completed", reviewed);
            co_return 0;
        }

        record("completed", reviewed);
        begin("sync");
        progress("Applying " + std::to_string(plan.actions.size()) + " transfers…");
        run_.startRun(plan.actions);
        runDeferred_ = plan.deferred;
        runStarted_ = std::chrono::steady_clock::now();
        lines.startRun(plan.actions);
        engine.setProgressHandler([this, &write](const SyncProgress& event) {
            run_.apply(event);
            write(event);
        });
        co_await engine.apply(std::move(plan), stop);
        const std::string outcome =
            "Reviewed transfers completed. Review again for any remaining changes.";
        const RunSummary summary = runSummary();
        progress(summary.text().toStdString());
        print({{"plan", planText}, {"outcome", outcome}, {"summary", summary}});
        record("completed", outcome);
        co_return 0;
    }

    // Records the operation that failed with this text and detail (and what its run had done).
    // A log that cannot be written is one more failure to report.
    void recordFailure(const FailureReport& failure) {
        record("failed", failure.text, failure.detail);
    }

private:
    std::unique_ptr<CloudAPI> makeApi(std::optional<std::string> expectedAccount) {
        auto path = options_.cookies;
        CookieSource cookies = [path] {
            return path ? readCookiesFile(*path) : std::vector<ServiceCookie>{};
        };
        return std::make_unique<CloudAPI>(options_.origin, options_.connectTo, options_.caFile,
                                          std::move(cookies), std::move(expectedAccount));
    }

    static void print(const nlohmann::json& value) { std::cout << value.dump(2) << std::endl; }

    void begin(const char* operation) {
        running_.emplace();
        running_->operation = operation;
    }

    RunSummary runSummary() const {
        return RunSummary::of(run_,
                              std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - runStarted_),
                              runDeferred_);
    }

    // Adds the running operation to the state directory's history.
    void record(const char* outcome, const std::string& text, const std::string& detail = {}) {
        if (!running_) return;
        ActivityEntry entry = std::move(*running_);
        running_.reset();
        entry.time = std::chrono::system_clock::now();
        entry.outcome = outcome;
        entry.text = text;
        entry.detail = detail;
        if (entry.operation == "sync") entry.summary = runSummary();
        ActivityLog(options_.stateDir).append(entry);
    }

    Options options_;
    std::optional<ActivityEntry> running_;
    RunProgress run_;
    std::size_t runDeferred_ = 0;
    std::chrono::steady_clock::time_point runStarted_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto options = parseArguments(QCoreApplication::arguments());
    if (!options) {
        std::cerr << usage;
        return 2;
    }
    if (options->help) {
        std::cout << usage;
        return 0;
    }
    if (options->version) {
        std::cout << "pelloran-driver-cli " << pelloran::version << std::endl;
        return 0;
    }
    jsonLines = options->json;
    Cli cli(*options);
    int status = 1;
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        try {
            status = co_await cli.run();
        } catch (...) {
            const FailureReport failure = reportCurrentFailure();
            reportFailure(failure);
            status = 1;
            try {
                cli.recordFailure(failure);
            } catch (const std::exception& logError) {
                std::cerr << logError.what() << std::endl;
            }
        }
    }());
    return status;
}
