#!/bin/bash
# A stand-in writer whose later chunks cannot be moved into place: from its
# second start on (a marker in $FAKE_WRITER_LOG counts) it turns its seed, the
# output written so far, into a folder that is not empty, then writes its
# output as usual.
if [ -e "$FAKE_WRITER_LOG/started" ]; then
  rm -f "$4"
  mkdir -p "$4/in-the-way"
fi
touch "$FAKE_WRITER_LOG/started"
echo chunk > "$6"
exit 0
