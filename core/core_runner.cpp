// core_runner module.
#include "core/core_runner.h"
