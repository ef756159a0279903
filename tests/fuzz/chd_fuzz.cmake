# libFuzzer target for the CHD reader over libchdr and rcheevos (both built by
# tools/setup with the system compiler; only our code is instrumented), built
# with clang apart from the main build like the other fuzz targets and run
# for 10 s. The seed is a small CHD made with chdman from a PC Engine CD image
# with an audio track and a pregap. The harness works in /tmp, so the
# reader's log lines land there, never in the source tree.
set(_chd_fuzz_flags -std=c++20 -gline-tables-only -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
set(_chd_fuzz_dir "${CMAKE_CURRENT_SOURCE_DIR}/fuzz")
set(_chd_fuzz "${CMAKE_CURRENT_BINARY_DIR}/chd_fuzzer")
set(_chd_chdr_libs "${LIBCHDR_LIB}")
if(EXISTS "${LIBCHDR_PREFIX}/lib/libchdr-lzma.a")
  list(APPEND _chd_chdr_libs "${LIBCHDR_PREFIX}/lib/libchdr-lzma.a")
endif()
add_custom_command(
  OUTPUT "${_chd_fuzz}"
  COMMAND "${CLANGXX_EXE}" ${_chd_fuzz_flags} -I "${CMAKE_SOURCE_DIR}" -I "${RCHEEVOS_PREFIX}/include/rcheevos"
          -I "${LIBCHDR_PREFIX}/include"
          "${CMAKE_SOURCE_DIR}/content/chd_reader.cpp" "${CMAKE_SOURCE_DIR}/content/cue_gaps.cpp"
          "${_chd_fuzz_dir}/chd_fuzz.cpp"
          "${RCHEEVOS_PREFIX}/lib/librcheevos.a" ${_chd_chdr_libs} -lzstd -lz
          -o "${_chd_fuzz}"
  DEPENDS "${CMAKE_SOURCE_DIR}/content/chd_reader.cpp" "${CMAKE_SOURCE_DIR}/content/chd_reader.h"
          "${CMAKE_SOURCE_DIR}/content/cue_gaps.cpp" "${CMAKE_SOURCE_DIR}/content/content_private.h"
          "${_chd_fuzz_dir}/chd_fuzz.cpp"
  COMMENT "Building the CHD fuzzer with clang"
  VERBATIM)
add_custom_target(chd_fuzz ALL DEPENDS "${_chd_fuzz}")
add_test(NAME fuzz_chd
  COMMAND sh -c "out=$(mktemp -d) && \"$0\" -max_total_time=10 -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -artifact_prefix=\"$2/\" \"$out\" \"$1\"; rc=$?; rm -rf \"$out\"; exit $rc"
          "${_chd_fuzz}" "${_chd_fuzz_dir}/chd_corpus" "${CMAKE_CURRENT_BINARY_DIR}")
set_tests_properties(fuzz_chd PROPERTIES TIMEOUT 120 LABELS "fuzz")
