#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace pelloran {

// One report of what the sync engine is doing, delivered while it works (never polled).
//
// A review reports `readingFiles` (one once the files are found, then one per file digested;
// `count` is the number of files found) and then `listingCloud`. Applying a
// plan reports, for every action in plan order: `actionStarted`, any number of `actionBytes`,
// then exactly one of `actionFinished` or `actionFailed`. Byte counts of one action never
// decrease and never exceed its `total` (the action's size); `actionFinished` carries
// done == total. Nothing is reported once the operation's stop token has been triggered.
struct SyncProgress {
    enum class Kind {
        readingFiles,
        listingCloud,
        actionStarted,
        actionBytes,
        actionFinished,
        actionFailed
    };
    // Where an action's bytes are: read from the folder, on the wire, or written to the folder.
    enum class Stage { reading, sending, receiving, writing };

    Kind kind = Kind::readingFiles;
    // readingFiles: files digested so far. Action kinds: the action's position in the plan.
    std::size_t index = 0;
    // readingFiles: files found. Action kinds: the number of actions in the plan.
    std::size_t count = 0;
    Stage stage = Stage::reading;
    std::int64_t done = 0;
    std::int64_t total = 0;
};

using SyncProgressHandler = std::function<void(const SyncProgress&)>;

}  // namespace pelloran
