#pragma once

#include <httplib.h>

#include "localcloud/Faults.h"
#include "localcloud/Options.h"
#include "localcloud/Store.h"

namespace pelloran::localcloud {

// The control interface for tests: fault rules, seeded files, file states, users and sessions.
// Plain HTTP with JSON bodies, served on the loopback address only. Documented in
// localcloud/README.md.
void installControl(httplib::Server& server, Store& store, Faults& faults);

}  // namespace pelloran::localcloud
