# Sourced by the scripts: step LABEL COMMAND... prints "$step_name: LABEL",
# runs the command with its output kept aside, and on failure shows that
# output and the command, and exits.
step() {
  local label=$1 log rc=0
  shift
  echo "$step_name: $label"
  log=$(mktemp)
  "$@" >"$log" 2>&1 </dev/null || rc=$?
  if [ "$rc" -ne 0 ]; then
    cat "$log" >&2
    rm -f "$log"
    echo "$step_name: failed (exit $rc): $*" >&2
    exit 1
  fi
  rm -f "$log"
}
