// cloud_sync module.
#include "cloud/cloud_sync.h"
