// archive_helper module.
#include "content/archive_helper.h"
