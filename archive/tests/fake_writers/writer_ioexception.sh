#!/bin/bash
# A stand-in writer that always fails in a way worth repeating. Each start
# adds a line to $FAKE_WRITER_LOG/starts when that variable names a folder:
# "start", and "gated" when it was told to wait for a go.
if [ -n "$FAKE_WRITER_LOG" ]; then
  if [ "$BX_PST_WRITER_WAIT_GO" = 1 ]; then echo gated >> "$FAKE_WRITER_LOG/starts"; else echo start >> "$FAKE_WRITER_LOG/starts"; fi
fi
printf 'IOException: the file is locked by another process\r\n'
exit 1
