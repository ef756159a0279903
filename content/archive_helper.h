// Public interface of the archive_helper module.
#pragma once
