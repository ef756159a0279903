// Public interface of the updater module.
#pragma once
