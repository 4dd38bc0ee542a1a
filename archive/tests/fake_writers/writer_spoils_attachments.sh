#!/bin/bash
# A stand-in writer that writes its output as writer_ok.sh does, counts its
# starts in $FAKE_WRITER_LOG/starts, and then leaves a folder with a file in
# it where its manifest was, so that the next chunk's manifest cannot be
# moved there.
echo start >> "$FAKE_WRITER_LOG/starts"
cat "$4" "$2" > "$6" || exit 1
rm -f "$2"
mkdir -p "$2" && echo "in the way" > "$2/x"
exit 0
