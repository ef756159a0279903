// Public interface of the menu module.
#pragma once
