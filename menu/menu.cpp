// menu module.
#include "menu/menu.h"
