// Public interface of the chd_reader module: CHD disc images served to the
// achievements library's disc hashing through its custom CD reader hooks.
#pragma once

// Saves the library's default CD reader and installs hooks that read paths
// ending in ".chd" (any case) through libchdr and hand every other path to
// the saved reader (numbering the sectors of a cue sheet's cooked data track
// from its disc address). Once per process; call from one thread before
// hashing.
void ChdReaderInstall();
