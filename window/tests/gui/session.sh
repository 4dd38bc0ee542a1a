#!/usr/bin/env bash
# One session of the window test, run inside its own X server and D-Bus
# session: session.sh SCENARIO BIN FIXTURES SHOTS XWIN_TOOL [VIEWS_TOOL]
set -euo pipefail
scenario=$1; bin=$2; fixtures=$3; shots=$4; xwin=$5; views=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
drive() { /usr/bin/python3 "$here/atspi_driver.py" "$@"; }
shot() { import -window root "$shots/$1.png"; echo "screenshot $shots/$1.png"; }

log=$TMPDIR/$scenario.log
if [ "$scenario" = picture-views ]; then
  # The picture side's views over one picture, in a test program of their own.
  picture=$TMPDIR/views.jpg
  convert -size 800x600 gradient:orange-navy -fill white -draw "circle 400,300 400,150" "$picture"
  export GUI_APP=picture_views_tool GUI_FRAME="Picture views"
  "$views" "$picture" >"$log" 2>&1 &
else
  "$bin/tamberlyn" "$fixtures/aspose__SampleOstFile.ost" >"$log" 2>&1 &
fi
pid=$!
finish() {
  local code=$?
  if kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  if [ "$code" -ne 0 ]; then echo "--- program output"; cat "$log"; fi
}
trap finish EXIT

# Waits (polling, at most 30 s) until the program has ended, and checks that
# it ended cleanly.
wait_exit() {
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then echo "FAIL: the program did not end after closing"; exit 1; fi
  wait "$pid" || { echo "FAIL: the program ended with an error"; exit 1; }
  echo "program ended cleanly"
}

case $scenario in
  small-english)
    drive wait-window
    drive tree any "Will be exported:"
    drive on-screen 1024 768 "Start" "Options" "Open PST..."
    shot main-1024x768-en
    # The caption's close button, as the window manager sends it.
    "$xwin" close Tamberlyn
    wait_exit
    ;;
  large)
    drive wait-window
    drive tree any "Will be exported:"
    drive labels "Inbox (12)" "Sent Items (6)" "Deleted Items (10)"
    drive on-screen 1920 1080 "Start" "Options" "Open PST..."
    shot main-1920x1080-en
    # A second start hands its archive to this window and ends by itself.
    timeout 40 "$bin/tamberlyn" "$fixtures/tika__testPST_2014.pst" >"$TMPDIR/second.log" 2>&1 ||
      { echo "FAIL: the second start did not end cleanly"; cat "$TMPDIR/second.log"; exit 1; }
    drive tree 6 "Will be exported:"
    # Escape in the folder tree does not close the window.
    drive point-at-window
    xdotool key Escape
    sleep 1
    drive still-open
    drive switch-language Deutsch "Duplikate entfernen"
    drive tree 6 "Wird exportiert:"
    drive on-screen 1920 1080 "Duplikate entfernen" "Einstellungen" "PST-Datei öffnen..."
    shot main-1920x1080-de
    drive menu Datei "Programm beenden"
    wait_exit
    ;;
  messages)
    # The rows of a selected folder, the filters, the Add button's file
    # dialog, and a folder handed over by a second start.
    drive wait-window
    drive labels "Inbox (12)"
    drive select-folder "Inbox (12)"
    drive rows 11
    drive subjects "first email to saqib" "new added" "test" "hello to saqib" \
      "Undeliverable: 05 - test email - single meeting request" "test" "message 0" "Bonusspelet" "hello" \
      "newsletter copy" "RTF newsletter copy"
    shot main-messages
    drive filter "SAQIB"
    drive subjects "first email to saqib" "hello to saqib"
    shot main-filtered
    drive filter "zzz-no-such-text"
    drive rows 0
    drive filter ""
    drive rows 11
    drive add-file "$fixtures/tika__testPST_2014.pst"
    drive tree 6 "Will be exported:"
    drive rows any
    shot main-added
    scan=$TMPDIR/scan
    mkdir -p "$scan/sub"
    cp "$fixtures/go-pst__32-bit.pst" "$scan/a.PST"
    cp "$fixtures/go-pst__32-bit.pst" "$scan/b.ost"
    echo text > "$scan/c.txt"
    ln -s "$scan" "$scan/sub/loop"
    rows_before=$(drive rows any | sed -n 's/^message list: \([0-9]*\) rows.*/\1/p')
    timeout 40 "$bin/tamberlyn" "$scan" >"$TMPDIR/second.log" 2>&1 ||
      { echo "FAIL: the second start did not end cleanly"; cat "$TMPDIR/second.log"; exit 1; }
    drive rows $((rows_before + 2))
    drive wait-dialog hidden
    shot main-scanned
    # A large folder: the Wait dialog shows, and Cancel stops the walk.
    big=$TMPDIR/big
    mkdir -p "$big"
    for i in $(seq -w 1 3000); do : > "$big/m$i.pst"; done
    timeout 40 "$bin/tamberlyn" "$big" >"$TMPDIR/third.log" 2>&1 ||
      { echo "FAIL: the third start did not end cleanly"; cat "$TMPDIR/third.log"; exit 1; }
    drive wait-dialog shown
    shot main-wait
    drive cancel-wait
    drive wait-dialog hidden
    drive rows-settle $((rows_before + 2 + 3000))
    "$xwin" close Tamberlyn
    wait_exit
    ;;
  dedup)
    # Start with a destination: the cleaned archive and the report appear.
    drive wait-window
    drive tree any "Will be exported:"
    out=$TMPDIR/out
    mkdir -p "$out"
    drive set-destination "$out"
    shot main-run-before
    drive press Start
    drive result-box "Deduplication complete." "No duplicate emails"
    shot main-run-after
    for f in aspose__SampleOstFile-dedup.pst aspose__SampleOstFile-dedup-report.csv; do
      [ -s "$out/$f" ] || { echo "FAIL: $f was not written"; ls -la "$out"; exit 1; }
    done
    head -c 3 "$out/aspose__SampleOstFile-dedup-report.csv" | od -An -tx1 | grep -q "ef bb bf" ||
      { echo "FAIL: the report has no byte-order mark"; exit 1; }
    echo "outputs written"
    "$xwin" close Tamberlyn
    wait_exit
    ;;
  small-german)
    drive wait-window
    drive tree any "Wird exportiert:"
    drive on-screen 1024 768 "Duplikate entfernen" "Einstellungen" "PST-Datei öffnen..."
    shot main-1024x768-de
    "$xwin" close Tamberlyn
    wait_exit
    ;;
  picture-views)
    drive wait-window
    shot views-convert
    for tab in Resize Rotate Effects Tools; do
      drive select-tab "Picture views" "$tab"
      shot "views-$(echo "$tab" | tr A-Z a-z)"
    done
    # Each dialog over the picture, then closed without a change.
    drive open-dialog "Open Options" "Options"
    shot dialog-options
    drive dialog-button "Options" "Cancel"
    drive open-dialog "Open Rotate" "Rotate"
    shot dialog-rotate
    drive dialog-button "Rotate" "Cancel"
    drive open-dialog "Open Canvas" "Canvas Size"
    shot dialog-canvas
    drive dialog-button "Canvas Size" "Cancel"
    drive open-dialog "Open Rename" "Rename FIles"
    shot dialog-rename
    drive dialog-button "Rename FIles" "Cancel"
    # The watermark preview follows the text as it is typed.
    drive open-dialog "Open Watermarks" "Watermarks"
    before=$(drive region-digest "Watermarks" "Watermark preview")
    drive type-text "Watermarks" "Watermark Text" "Tamberlyn"
    after=$(drive region-digest "Watermarks" "Watermark preview")
    [ "$before" != "$after" ] || { echo "FAIL: the watermark preview did not change with the text"; exit 1; }
    echo "the watermark preview follows the text"
    shot dialog-watermark-text
    drive select-tab "Watermarks" "Logo Image"
    shot dialog-watermark-logo
    drive dialog-button "Watermarks" "Cancel"
    grep -q "^watermarks ended 0" "$log" || { echo "FAIL: the watermark sheet did not end with Cancel"; exit 1; }
    drive open-dialog "Open Preview" "Resized Image Preview"
    shot dialog-preview
    drive click-dialog "Resized Image Preview"
    grep -q "^preview ended 1" "$log" || { echo "FAIL: a click did not end the preview"; cat "$log"; exit 1; }
    "$xwin" close "Picture views"
    wait_exit
    ;;
  *)
    echo "FAIL: unknown scenario $scenario"; exit 1 ;;
esac
