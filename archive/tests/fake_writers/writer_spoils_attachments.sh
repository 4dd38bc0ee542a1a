#!/bin/bash
# A stand-in writer that writes its output as writer_ok.sh does, counts its
# starts in $FAKE_WRITER_LOG/starts, and then leaves a file where the
# attachment folder beside its manifest was, so that the next chunk's files
# cannot be moved there.
echo start >> "$FAKE_WRITER_LOG/starts"
cat "$4" "$2" > "$6" || exit 1
att="$(dirname "$2")/att"
rm -rf "$att"
echo "in the way" > "$att"
exit 0
