#!/bin/bash
# A stand-in writer that keeps a record of every run and makes the output
# from the seed, so that chunked runs can be followed.
#   pst_writer --manifest M --seed S --out O
# With FAKE_WRITER_LOG naming a folder, run N (from 1) leaves there:
# runN/args (one argument a line), runN/manifest.json and runN/att (a copy of
# the attachment folder beside the manifest: "attS" for a manifest
# "manifestS.json"). The output is the seed followed by the manifest, so
# each chunk's output holds every earlier one.
# With FAKE_WRITER_HOLD set (seconds), a logged run then waits that long and
# fails (exit 4) when its manifest or attachment folder changed meanwhile: a
# writer reads them for as long as it runs. It also leaves runN/work, the
# names in the work folder at that moment. With FAKE_WRITER_FAIL_RUN=N, run N
# fails after that (exit 3).
# Started ahead (BX_PST_WRITER_WAIT_GO=1) it waits for its go, a '1' on
# standard input, before it touches anything, and without one ends as given
# up (exit 5), adding a line to $FAKE_WRITER_LOG/given_up.
if [ "$BX_PST_WRITER_WAIT_GO" = 1 ]; then
  IFS= read -r -n 1 go
  if [ "$go" != 1 ]; then
    if [ -n "$FAKE_WRITER_LOG" ]; then echo "$2" >> "$FAKE_WRITER_LOG/given_up"; fi
    exit 5
  fi
fi
if [ "$#" -ne 6 ] || [ "$1" != --manifest ] || [ "$3" != --seed ] || [ "$5" != --out ]; then
  echo "usage: pst_writer --manifest M --seed S --out O" >&2
  exit 2
fi
if [ -n "$FAKE_WRITER_LOG" ]; then
  n=1
  while [ -e "$FAKE_WRITER_LOG/run$n" ]; do n=$((n + 1)); done
  run="$FAKE_WRITER_LOG/run$n"
  mkdir -p "$run"
  printf '%s\n' "$@" > "$run/args"
  cp "$2" "$run/manifest.json"
  slot="$(basename "$2" .json)"
  att="$(dirname "$2")/att${slot#manifest}"
  if [ -d "$att" ]; then cp -r "$att" "$run/att"; fi
  if [ -n "$FAKE_WRITER_HOLD" ]; then
    sleep "$FAKE_WRITER_HOLD"
    ls "$(dirname "$2")" > "$run/work"
    if ! cmp -s "$2" "$run/manifest.json" || { [ -d "$run/att" ] && ! diff -r "$att" "$run/att" > /dev/null; }; then
      echo "the manifest or its files changed during run $n"
      exit 4
    fi
  fi
  if [ "$FAKE_WRITER_FAIL_RUN" = "$n" ]; then
    echo "failed at run $n"
    exit 3
  fi
fi
cat "$4" "$2" > "$6" || { echo "IOException: cannot write $6"; exit 1; }
echo "wrote $6"
exit 0
