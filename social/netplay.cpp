// netplay module.
#include "social/netplay.h"
