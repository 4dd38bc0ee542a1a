#!/bin/bash
# A stand-in writer that writes the output from the seed and says, as our
# writer does for a message with a bad member, that it left one out.
#   pst_writer --manifest M --seed S --out O
cat "$4" "$2" > "$6" || { echo "IOException: cannot write $6"; exit 1; }
echo "pst_writer: left out: manifest: member 'root.messages[7]': bad"
echo "wrote $6"
exit 0
