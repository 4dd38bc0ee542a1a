#!/bin/bash
# A stand-in writer that always fails in a way worth repeating. Each start
# adds a line to $FAKE_WRITER_LOG/starts when that variable names a folder.
if [ -n "$FAKE_WRITER_LOG" ]; then echo start >> "$FAKE_WRITER_LOG/starts"; fi
printf 'IOException: the file is locked by another process\r\n'
exit 1
