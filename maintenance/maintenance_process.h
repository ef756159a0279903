// Child processes without a shell, shared by the subsystems that run external
// tools ("curl", "sha256sum"): argument lists, no inherited descriptors,
// always reaped by the caller through MaintWait. Stateless; any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts args[0] found through PATH with the process's environment, without a
// shell: standard input from stdin_text (or "/dev/null"), standard output
// into a pipe whose read end goes to *out_fd (or "/dev/null" when out_fd is
// null), standard error to "/dev/null", every descriptor above 2 closed.
// With share_streams, standard error and an uncaptured standard output are
// the program's own instead. The child's id, or -1 when it cannot be started.
pid_t MaintSpawn(const std::vector<std::string>& args, const std::string* stdin_text, int* out_fd,
                 bool share_streams = false);
// Waits for the child; its exit status, or -1 when it did not exit normally.
int MaintWait(pid_t pid);
// Reads fd to its end into out, at most limit bytes; false when more came.
bool MaintReadAll(int fd, std::string* out, size_t limit);
// Whether curl may be started for this URL: https, or plain http to
// 127.0.0.1 under the test switch "QUINDRAL_TEST_ALLOW_HTTP_LOOPBACK=1".
bool MaintUrlAllowed(const std::string& url);
