#include "core/sync/Planner.h"
