// updater module.
#include "maintenance/updater.h"
