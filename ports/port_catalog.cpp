// port_catalog module.
#include "ports/port_catalog.h"
