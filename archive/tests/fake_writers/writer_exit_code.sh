#!/bin/bash
# A stand-in writer that fails plainly with the exit code in
# $FAKE_WRITER_EXIT (3 when unset) and a diagnostic on standard error.
echo "bad seed: $4" >&2
exit "${FAKE_WRITER_EXIT:-3}"
