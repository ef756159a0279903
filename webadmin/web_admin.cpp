// web_admin module.
#include "webadmin/web_admin.h"
