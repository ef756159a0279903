#!/usr/bin/env bash
# After a whole test run: lists the processes still alive that the run
# started, ends them, and fails when there was any. A run marks everything it
# starts with QUINDRAL_TEST_RUN_ID=<id> in the environment (tools/test exports
# it; every test program, helper, copy of the program and tool inherits it).
# usage: leftover_processes.sh ID
set -u
id="${1:?usage: leftover_processes.sh RUN_ID}"
mark="QUINDRAL_TEST_RUN_ID=$id"

# This script and the run's own scripts above it carry the mark too.
skip=" $$ "
p=$$
while [[ "$p" -gt 1 ]]; do
  p="$(ps -o ppid= -p "$p" 2>/dev/null | tr -d ' ')"
  [[ -n "$p" ]] || break
  skip+="$p "
done

# Only builtins inside the loop: a child of this script would carry the mark.
left=()
for dir in /proc/[0-9]*; do
  pid="${dir#/proc/}"
  [[ "$skip" == *" $pid "* ]] && continue
  env_vars=()
  { mapfile -d '' -t env_vars < "$dir/environ"; } 2>/dev/null || continue
  for v in "${env_vars[@]}"; do
    if [[ "$v" == "$mark" ]]; then
      left+=("$pid")
      break
    fi
  done
done

[[ ${#left[@]} -eq 0 ]] && exit 0
echo "processes started by the test run are still alive after it:"
ps -o pid,ppid,pgid,etime,args -p "$(IFS=,; echo "${left[*]}")"
kill -KILL "${left[@]}" 2>/dev/null
exit 1
