#pragma once

#include <string>

namespace pelloran {

// What the user is told about a failure: the text (a DriverError's fixed message, or the
// failing facility's own description), and the detail beside it: which file, and why.
struct FailureReport {
    std::string text;
    // "notes/big.iso: larger than 8 MiB (9.0 MB)", or empty when nothing more is known.
    std::string detail;
    // The path the failure concerns, raw (relative to the folder or the cloud area, or absolute
    // for the application's own files such as a manifest), or empty.
    std::string path;
    // The path as `detail` begins with it (printable), or empty when the detail names none.
    std::string pathText;
};

// The report of the exception being handled; call it only inside a catch block. Never throws.
FailureReport reportCurrentFailure();

}  // namespace pelloran
