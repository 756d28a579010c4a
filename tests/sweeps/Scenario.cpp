#include "tests/sweeps/Scenario.h"

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/records/Sha256.h"

namespace pelloran::sweeps {

namespace fs = std::filesystem;

namespace {

// Printable, deterministic and different for every name: easy to seed through the JSON control
// interface and to read in a failure report.
std::string content(const std::string& name, std::size_t bytes) {
    std::string text;
    text.reserve(bytes);
    std::uint64_t state = std::hash<std::string>{}(name) | 1;
    while (text.size() < bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        text += static_cast<char>('a' + state % 26);
        if (text.size() % 64 == 63) text += '\n';
    }
    text.resize(bytes);
    return text;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

const std::map<std::string, std::string>& localOriginals() {
    static const std::map<std::string, std::string> files{
        {"big-local.bin", content("big-local", 1536 * 1024)},
        {"notes/todo.txt", content("todo", 4 * 1024)},
        {"same.txt", content("same", 2 * 1024)},
        {"report.txt", content("report-local", 3 * 1024)},
    };
    return files;
}

const std::map<std::string, std::string>& cloudOriginals() {
    static const std::map<std::string, std::string> files{
        {"photos/big-cloud.bin", content("big-cloud", 1536 * 1024)},
        {"cloud/readme.txt", content("readme", 6 * 1024)},
        {"same.txt", content("same", 2 * 1024)},
        {"report.txt", content("report-cloud", 5 * 1024)},
    };
    return files;
}

Scenario::Scenario(testing::LocalCloudProcess& cloud, const CliSetup& setup, const fs::path& root,
                   int index)
    : cloud_(cloud),
      setup_(setup),
      dir_(root / std::to_string(index)),
      folder_(dir_ / "folder"),
      stateDir_(dir_ / "state"),
      cookies_(dir_ / "cookies.txt"),
      email_("sweep" + std::to_string(index) + "@pelloran.localhost") {
    fs::remove_all(dir_);
    fs::create_directories(folder_);
    fs::create_directories(stateDir_);
    cloud_.addUser(email_, "sweep-password");
    const auto session = cloud_.createSession(email_);
    writeFile(cookies_, "#HttpOnly_pelloran.localhost\tFALSE\t/\tTRUE\t0\t" + session.name + "\t" +
                            session.value + "\n");
    for (const auto& [path, bytes] : localOriginals()) writeFile(folder_ / path, bytes);
    for (const auto& [path, bytes] : cloudOriginals())
        cloud_.seedFile({{"path", path}, {"content", bytes}}, email_);
}

CliResult Scenario::run(const std::string& command,
                        const std::map<std::string, std::string>& shimEnv) const {
    return runCli(setup_, cookies_, stateDir_, command, folder_, shimEnv);
}

std::optional<std::string> Scenario::recover() const {
    for (int round = 0; round < 4; ++round) {
        for (const char* command : {"retry", "sync", "review"}) {
            const CliResult result = run(command);
            if (result.status != 0)
                return std::string("recovery: ") + command + " failed (" +
                       (result.timedOut ? "timed out" : "status " + std::to_string(result.status)) +
                       "): " + result.lastErrorLine();
            if (std::string(command) == "review" &&
                nlohmann::json::parse(result.out).at("actions").empty())
                return std::nullopt;
        }
    }
    return "recovery: a review still plans transfers after four rounds";
}

Snapshot Scenario::snapshot() const {
    Snapshot shot;
    for (auto it = fs::recursive_directory_iterator(folder_);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = fs::relative(it->path(), folder_).string();
        if (it->is_symlink())
            shot.local[path] = "link";
        else if (it->is_directory())
            shot.local[path] = "dir";
        else
            shot.local[path] = sha256(readFile(it->path()));
    }
    for (const auto& file : cloud_.files(email_))
        shot.cloud.emplace(
            file.at("path").get<std::string>(),
            file.at("content").get<std::string>() + " " + file.at("state").get<std::string>());
    // The history that every run appends to is the client's own record, not sync state.
    for (const auto& entry : fs::directory_iterator(stateDir_))
        if (entry.path().filename() != "activity.jsonl")
            shot.stateEntries.push_back(entry.path().filename().string());
    return shot;
}

std::vector<std::string> Scenario::compare(const Snapshot& reference) const {
    std::vector<std::string> problems;
    const Snapshot now = snapshot();
    for (const auto& [path, bytes] : localOriginals())
        if (!now.local.contains(path) || now.local.at(path) != sha256(bytes))
            problems.push_back("the user's file " + path + " changed or is gone in the folder");
    for (const auto& [path, bytes] : cloudOriginals())
        if (now.cloud.count(path) != 1 || now.cloud.find(path)->second != sha256(bytes) + " active")
            problems.push_back("the user's file " + path + " changed or is gone in the cloud");
    for (const auto& [path, digest] : now.local)
        if (!reference.local.contains(path))
            problems.push_back("folder: unexpected " + path);
        else if (reference.local.at(path) != digest)
            problems.push_back("folder: " + path + " differs from its source");
    for (const auto& [path, digest] : reference.local)
        if (!now.local.contains(path)) problems.push_back("folder: missing " + path);
    std::set<std::string> paths;
    for (const auto& [path, value] : now.cloud) paths.insert(path);
    for (const auto& [path, value] : reference.cloud) paths.insert(path);
    for (const auto& path : paths) {
        const auto [a, b] = now.cloud.equal_range(path);
        const auto [c, d] = reference.cloud.equal_range(path);
        if (std::distance(a, b) != 1)
            problems.push_back("cloud: " + std::to_string(std::distance(a, b)) + " files at " +
                               path);
        else if (std::distance(c, d) != 1 || a->second != c->second)
            problems.push_back("cloud: " + path + " differs from its source");
    }
    // The state directory holds the pairing's manifest (the hash of account and folder, ".json")
    // beside the history, which the snapshot leaves out; anything else is a leftover.
    std::size_t manifests = 0;
    std::string others;
    for (const auto& name : now.stateEntries) {
        if (name.size() == 69 && name.ends_with(".json") && !name.starts_with("."))
            ++manifests;
        else
            others += " " + name;
    }
    if (manifests != 1 || !others.empty())
        problems.push_back("state directory: " + std::to_string(manifests) +
                           " manifests, other entries:" + (others.empty() ? " none" : others));
    return problems;
}

std::vector<std::string> Scenario::checkReference(const Snapshot& end) const {
    // Every file is one of the scenario's contents, and every content is on both sides.
    std::vector<std::string> problems;
    std::set<std::string> sources;
    for (const auto* side : {&localOriginals(), &cloudOriginals()})
        for (const auto& [path, bytes] : *side) sources.insert(sha256(bytes));
    std::set<std::string> local, cloud;
    for (const auto& [path, digest] : end.local)
        if (digest != "dir") local.insert(digest);
    for (const auto& [path, value] : end.cloud) cloud.insert(value.substr(0, 64));
    if (local != sources)
        problems.push_back("reference: the folder's contents are not the sources");
    if (cloud != sources) problems.push_back("reference: the cloud's contents are not the sources");
    if (end.local.size() != 10 || end.cloud.size() != 7)
        problems.push_back(
            "reference: expected 7 files and 3 directories in the folder, 7 files "
            "in the cloud");
    return problems;
}

bool Scenario::journalPending() const {
    for (const auto& entry : fs::directory_iterator(stateDir_)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".") || !name.ends_with(".json")) continue;
        const auto manifest = nlohmann::json::parse(readFile(entry.path()), nullptr, false);
        if (manifest.is_object() && manifest.contains("journal") && !manifest["journal"].is_null())
            return true;
    }
    return false;
}

std::vector<std::string> Scenario::leftovers() const {
    std::vector<std::string> found;
    for (const auto& root : {folder_, stateDir_})
        for (auto it = fs::recursive_directory_iterator(root);
             it != fs::recursive_directory_iterator(); ++it)
            if (it->path().filename().string().starts_with("."))
                found.push_back(fs::relative(it->path(), dir_).string());
    return found;
}

}  // namespace pelloran::sweeps
