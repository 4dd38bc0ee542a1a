#!/usr/bin/env bash
# Smoke test of the real window under Xvfb: the program shows its window; a
# second start with a path ends at once without a window of its own; closing
# the first window writes the settings file.
set -euo pipefail
exe=$1
xwin=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data TMPDIR=$work/tmp
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$TMPDIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GTK_A11Y=none

cat > "$work/inner.sh" <<'INNER'
set -euo pipefail
exe=$1; xwin=$2; work=$3
name=$(basename "$exe")
"$exe" >"$work/first.log" 2>&1 &
first=$!
if ! "$xwin" wait "$name" 30; then
  echo "FAIL: the window did not appear"; cat "$work/first.log"; exit 1
fi
[ "$("$xwin" count "$name")" = 1 ] || { echo "FAIL: expected one window"; exit 1; }

# A second start with a path hands it over and ends by itself.
mkdir -p "$work/mail" && : > "$work/mail/box.pst"
start=$(date +%s)
timeout 40 "$exe" "$work/mail/box.pst" >"$work/second.log" 2>&1 || { echo "FAIL: second start did not end cleanly"; cat "$work/second.log"; exit 1; }
echo "second start ended after $(( $(date +%s) - start )) s"
sleep 1
[ "$("$xwin" count "$name")" = 1 ] || { echo "FAIL: the second start opened a window"; exit 1; }
kill -0 "$first" || { echo "FAIL: the first window died"; exit 1; }

# Closing the window ends the program and saves the settings.
"$xwin" close "$name"
for _ in $(seq 1 100); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$first" 2>/dev/null; then echo "FAIL: the program did not end after close"; kill "$first"; exit 1; fi
wait "$first" || { echo "FAIL: the program ended with an error"; cat "$work/first.log"; exit 1; }
[ -s "$XDG_CONFIG_HOME/brindlewax/JQD.reg" ] || { echo "FAIL: no settings file"; exit 1; }
grep -q '"path"' "$XDG_CONFIG_HOME/brindlewax/JQD.reg" || { echo "FAIL: settings file without path"; exit 1; }
echo "window smoke test passed"
INNER
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/inner.sh" "$exe" "$xwin" "$work"
