// Minimal stand-ins for the crash reporter's diagnostics switch and test
// report, until the crash reporter is built: the switch is only kept in
// memory and no report is sent. Any thread.
#include <atomic>

#include "maintenance/crash_reporter.h"

namespace {
std::atomic<bool> s_enabled{false};
std::atomic<int> s_test_sends{0};
}  // namespace

bool CrashReporterIsEnabled() { return s_enabled.load(); }
void CrashReporterSetEnabled(bool on) { s_enabled.store(on); }
// No report is sent yet, so no toast claims one was.
bool CrashReporterSendTest() {
  s_test_sends.fetch_add(1);
  return false;
}

// ---- Test seams ----------------------------------------------------------------
int CrashReporterPlaceholderTestSendsForTest() { return s_test_sends.load(); }
void CrashReporterPlaceholderResetForTest() {
  s_enabled = false;
  s_test_sends = 0;
}
