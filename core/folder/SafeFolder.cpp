#include "core/folder/SafeFolder.h"
