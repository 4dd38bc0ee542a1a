#!/bin/bash
# A stand-in writer whose later chunks cannot be moved into place: from its
# second start on (a marker in $FAKE_WRITER_LOG counts) it turns its seed, the
# output written so far, into a folder that is not empty, then writes its
# output as usual.
# Started ahead (BX_PST_WRITER_WAIT_GO=1) it waits for its go, a '1' on
# standard input, before it touches anything, and without one ends as given
# up (exit 5).
if [ "$BX_PST_WRITER_WAIT_GO" = 1 ]; then
  IFS= read -r -n 1 go
  if [ "$go" != 1 ]; then
    exit 5
  fi
fi
if [ -e "$FAKE_WRITER_LOG/started" ]; then
  rm -f "$4"
  mkdir -p "$4/in-the-way"
fi
touch "$FAKE_WRITER_LOG/started"
echo chunk > "$6"
exit 0
