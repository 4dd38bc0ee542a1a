# Sourced by the window scenarios: one driver process runs every step of a
# scenario, so that Python and the accessibility library start once rather
# than once a step (half a second a step on a busy machine).
#   start_driver DRIVER.py   starts it (after the environment the steps read
#                            is set: GUI_APP, GUI_FRAME)
#   drive STEP [ARGS...]     runs a step: prints what it printed, returns its
#                            exit code
#   stop_driver              ends it
driver_pid=
start_driver() {
  driver_dir=$TMPDIR/driver-$$
  mkdir -p "$driver_dir"
  mkfifo "$driver_dir/steps" "$driver_dir/answers"
  /usr/bin/python3 "$1" --serve "$driver_dir" &
  driver_pid=$!
}
drive() {
  kill -0 "$driver_pid" 2>/dev/null || { echo "FAIL: the driver is not running"; return 1; }
  printf '%s\0' "$@" > "$driver_dir/steps"
  local answer code
  # (The x keeps the trailing line ends that $( ) would drop.)
  answer=$(cat "$driver_dir/answers"; echo x)
  code=${answer%%$'\n'*}
  answer=${answer#*$'\n'}
  printf '%s' "${answer%x}"
  return "$code"
}
stop_driver() {
  if [ -n "$driver_pid" ]; then kill "$driver_pid" 2>/dev/null || true; fi
  driver_pid=
}
