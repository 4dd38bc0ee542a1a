#!/bin/bash
# A stand-in writer that fails plainly with the exit code in
# $FAKE_WRITER_EXIT (3 when unset) and a diagnostic on standard error.
# Started ahead (BX_PST_WRITER_WAIT_GO=1) it waits for its go, a '1' on
# standard input, before it touches anything, and without one ends as given
# up (exit 5).
if [ "$BX_PST_WRITER_WAIT_GO" = 1 ]; then
  IFS= read -r -n 1 go
  if [ "$go" != 1 ]; then
    exit 5
  fi
fi
echo "bad seed: $4" >&2
exit "${FAKE_WRITER_EXIT:-3}"
