# Runs the deliberate data race of tests_support (PROGRAM) with the options of
# the ThreadSanitizer pass and checks that the report ends the program within
# LIMIT seconds, with a failure status and the report in its output. A helper
# process that outlived the program would keep the output open, and the run
# going, until the limit.
set(ENV{TSAN_OPTIONS} "halt_on_error=1 second_deadlock_stack=1")
set(ENV{QUINDRAL_TSAN_RACE_PROBE} "1")
string(TIMESTAMP start "%s")
execute_process(COMMAND "${PROGRAM}" --gtest_filter=ThreadSanitizerHalt.*
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT ${LIMIT})
string(TIMESTAMP end "%s")
math(EXPR took "${end} - ${start}")
message("${out}${err}")
if(result MATCHES "timeout")
  message(FATAL_ERROR "the program (or a process holding its output) still ran after ${LIMIT} s")
endif()
if(result STREQUAL "0")
  message(FATAL_ERROR "the race did not fail the program")
endif()
if(NOT "${out}${err}" MATCHES "WARNING: ThreadSanitizer: data race")
  message(FATAL_ERROR "no ThreadSanitizer report (result: ${result})")
endif()
message("ended with status ${result} after ${took} s")
