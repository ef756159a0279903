// Public interface of the retroachievements module.
#pragma once
