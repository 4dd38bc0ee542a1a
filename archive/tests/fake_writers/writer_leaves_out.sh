#!/bin/bash
# A stand-in writer that writes the output from the seed and says, as our
# writer does for a message with a bad member, that it left one out.
#   pst_writer --manifest M --seed S --out O
# Started ahead (BX_PST_WRITER_WAIT_GO=1) it waits for its go, a '1' on
# standard input, before it touches anything, and without one ends as given
# up (exit 5).
if [ "$BX_PST_WRITER_WAIT_GO" = 1 ]; then
  IFS= read -r -n 1 go
  if [ "$go" != 1 ]; then
    exit 5
  fi
fi
cat "$4" "$2" > "$6" || { echo "IOException: cannot write $6"; exit 1; }
echo "pst_writer: left out: manifest: member 'root.messages[7]': bad"
echo "wrote $6"
exit 0
