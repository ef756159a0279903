// retroachievements module.
#include "achievements/retroachievements.h"
