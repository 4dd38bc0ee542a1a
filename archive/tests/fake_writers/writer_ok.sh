#!/bin/bash
# A stand-in writer that keeps a record of every run and makes the output
# from the seed, so that chunked runs can be followed.
#   pst_writer --manifest M --seed S --out O
# With FAKE_WRITER_LOG naming a folder, run N (from 1) leaves there:
# runN/args (one argument a line), runN/manifest.json and runN/att (a copy of
# the attachment folder beside the manifest). The output is the seed followed
# by the manifest, so each chunk's output holds every earlier one.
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
  att="$(dirname "$2")/att"
  if [ -d "$att" ]; then cp -r "$att" "$run/att"; fi
fi
cat "$4" "$2" > "$6" || { echo "IOException: cannot write $6"; exit 1; }
echo "wrote $6"
exit 0
