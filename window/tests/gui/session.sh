#!/usr/bin/env bash
# One session of the window test, run inside its own X server and D-Bus
# session: session.sh SCENARIO BIN FIXTURES SHOTS XWIN_TOOL [VIEWS_TOOL]
set -euo pipefail
scenario=$1; bin=$2; fixtures=$3; shots=$4; xwin=$5; views=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/driver_client.sh"
shot() { import -window root "$shots/$1.png"; echo "screenshot $shots/$1.png"; }
# On a busy machine the X server may still be coming up: wait for it (at
# least two minutes; every wait here ends as soon as its thing is there, and
# its limit only ends a hang, generously for a machine busy with other work).
for _ in $(seq 1 1200); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
xdotool getdisplaygeometry >/dev/null 2>&1 || { echo "FAIL: the X server on $DISPLAY never answered"; exit 1; }

server_pid=
case $scenario in online|partner|crash|notice) . "$here/online_setup.sh" ;; esac
[ "$scenario" = crash ] && printf 'MDMP' > "$bin/crash-20260101-000000.dmp"

# The e2e scenarios' writer waits while its hold file is there (see
# window_gui_test.sh): hold_writer dedup|duplicates..., release_writer;
# writer_waits KIND returns once a writer run of that kind is held.
hold_writer() { for kind in "$@"; do : > "$WRITER_HOLD/$kind"; done; }
release_writer() { rm -f "$WRITER_HOLD"/*; }
writer_waits() {
  for _ in $(seq 1 3000); do [ -e "$WRITER_HOLD/$1.waiting" ] && return 0; sleep 0.1; done
  echo "FAIL: no $1 writer run started"; exit 1
}
# The e2e scenarios' reads of the archive, and messages-added's walk of a
# folder, pass a gate (window_gui_test.sh): hold_reads closes it, so that the
# program's next read of the archive (or look at the file) waits; the driver's steps that must see a stage open it a few reads at a
# time while they look; release_reads opens it.
hold_reads() { rm -f "$READ_GATE_FILE.held"; echo 0 > "$READ_GATE_FILE"; }
release_reads() { rm -f "$READ_GATE_FILE"; }

log=$TMPDIR/$scenario.log
archive=$fixtures/aspose__SampleOstFile.ost
case $scenario in e2e*) archive=$E2E_ARCHIVE ;; one-language) archive=$ONE_ARCHIVE ;; esac
if [ "$scenario" = picture-views ]; then
  # The picture side's views over one picture, in a test program of their own.
  picture=$TMPDIR/views.jpg
  convert -size 800x600 gradient:orange-navy -fill white -draw "circle 400,300 400,150" "$picture"
  export GUI_APP=picture_views_tool GUI_FRAME="Picture views"
  "$views" "$picture" >"$log" 2>&1 &
elif [ "$scenario" = keyboard ]; then
  # The window as it first shows, with no archive.
  "$bin/tamberlyn" >"$log" 2>&1 &
elif [ "$scenario" = destination ]; then
  # A read-only drive and a full one, mounted for the program alone (a
  # mount table of its own), so that the machine's own are never touched.
  # A third drive has room for the check before a run (1 MiB) but not for
  # the cleaned archive (1.5 MiB): it fills during the write.
  ro=$TMPDIR/read-only; full=$TMPDIR/full; fills=$TMPDIR/fills
  mkdir -p "$ro" "$full" "$fills"
  unshare -m --propagation private sh -c 'mount -t tmpfs -o ro,size=1m tmpfs "$1" &&
    mount -t tmpfs -o size=256k tmpfs "$2" && { head -c 1000000 /dev/zero > "$2/filler" 2>/dev/null; true; } &&
    mount -t tmpfs -o size=2m tmpfs "$3" && head -c 786432 /dev/zero > "$3/filler" &&
    exec "$4" "$5"' sh "$ro" "$full" "$fills" "$bin/tamberlyn" "$archive" >"$log" 2>&1 &
else
  # (Only the program's reads pass the gate, where a scenario has one.)
  env ${READ_GATE_LIB:+LD_PRELOAD=$READ_GATE_LIB} "$bin/tamberlyn" "$archive" >"$log" 2>&1 &
fi
pid=$!
finish() {
  local code=$?
  stop_driver
  if kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -f "$bin"/crash-*.dmp
  if [ "$code" -ne 0 ]; then echo "--- program output"; cat "$log"; fi
}
trap finish EXIT
start_driver "$here/atspi_driver.py"

# Waits (polling, at least five minutes) until the program has ended, and
# checks that it ended cleanly.
wait_exit() {
  for _ in $(seq 1 3000); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then echo "FAIL: the program did not end after closing"; exit 1; fi
  wait "$pid" || { echo "FAIL: the program ended with an error"; exit 1; }
  echo "program ended cleanly"
}

case $scenario in
  small-english)
    drive wait-window
    drive tree any "Will be exported:"
    drive on-screen 1024 768 "Start" "Options" "Open PST..."
    # At the smallest screen every column of the list is in sight.
    drive columns-on-screen Subject From To Date Size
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
    timeout 300 "$bin/tamberlyn" "$fixtures/tika__testPST_2014.pst" >"$TMPDIR/second.log" 2>&1 ||
      { echo "FAIL: the second start did not end cleanly"; cat "$TMPDIR/second.log"; exit 1; }
    drive tree 6 "Will be exported:"
    # Escape in the folder tree does not close the window.
    drive point-at-window
    xdotool key Escape
    sleep 1
    drive still-open
    drive switch-language Deutsch "Duplikate entfernen"
    drive tree 6 "Wird exportiert:"
    # The date fields, which have no label of their own, are named in the
    # window's language too.
    drive named text Startdatum Enddatum
    drive on-screen 1920 1080 "Duplikate entfernen" "Einstellungen" "PST-Datei öffnen..."
    shot main-1920x1080-de
    drive menu Datei "Programm beenden"
    wait_exit
    ;;
  messages)
    # The rows of a selected folder, the preview and the filters.
    drive wait-window
    drive labels "Inbox (12)"
    drive select-folder "Inbox (12)"
    drive rows 11
    drive subjects "first email to saqib" "new added" "test" "hello to saqib" \
      "Undeliverable: 05 - test email - single meeting request" "test" "message 0" "Bonusspelet" "hello" \
      "newsletter copy" "RTF newsletter copy"
    drive preview "hello to saqib" "hello to saqib"
    shot main-messages
    # A message with an RTF body alone: the preview is its own, headers and
    # the RTF body's text, never the page of the message before.
    drive preview "RTF newsletter copy" "Celebrating 10,000 customers"
    shot main-preview-rtf
    # A folder's box toggles by Space, by Enter and by the accessibility
    # toggle action of its check cell, which is named after the folder.
    drive toggle-folder "Inbox (12)" space
    drive toggle-folder "Inbox (12)" Return
    drive toggle-folder "Inbox (12)" action
    drive toggle-folder "Inbox (12)" action
    # Tab from the tree follows the screen: the list beside it, then Open
    # PST and the filter row below them.
    drive tab-order "table Messages" "push button Open PST..." "*" "text Search" "push button Search" "*" \
      "text From date" "text To date"
    # An empty folder: nothing is selected, and the preview shows nothing.
    drive select-folder "Outbox (0)"
    drive rows 0
    drive preview-blank
    drive list-notice none
    # A folder of an appointment: its count, no row, and the list says why.
    drive select-folder "Calendar (1)"
    drive rows 0
    drive list-notice "Only e-mails are listed here. This folder holds 1 item(s)"
    shot main-only-emails
    drive select-folder "Inbox (12)"
    drive rows 11
    drive list-notice none
    drive filter "SAQIB"
    drive subjects "first email to saqib" "hello to saqib"
    shot main-filtered
    drive filter "zzz-no-such-text"
    drive rows 0
    drive filter ""
    drive rows 11
    "$xwin" close Tamberlyn
    wait_exit
    ;;
  messages-added)
    # The Add button's file dialog, and folders handed over by a second
    # start.
    drive wait-window
    drive labels "Inbox (12)"
    drive select-folder "Inbox (12)"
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
    timeout 300 "$bin/tamberlyn" "$scan" >"$TMPDIR/second.log" 2>&1 ||
      { echo "FAIL: the second start did not end cleanly"; cat "$TMPDIR/second.log"; exit 1; }
    drive rows $((rows_before + 2))
    drive wait-dialog hidden
    shot main-scanned
    # A large folder: the Wait dialog shows, and Cancel stops the walk,
    # which is held at its 1500th file until then.
    big=$TMPDIR/big
    mkdir -p "$big"
    for i in $(seq -w 1 3000); do : > "$big/m$i.pst"; done
    hold_reads
    timeout 300 "$bin/tamberlyn" "$big" >"$TMPDIR/third.log" 2>&1 ||
      { echo "FAIL: the third start did not end cleanly"; cat "$TMPDIR/third.log"; exit 1; }
    drive wait-dialog shown
    shot main-wait
    drive cancel-wait
    release_reads
    drive wait-dialog hidden
    drive rows-settle $((rows_before + 2 + 1500))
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
    # Again: the cleaned archive is there, and Rename writes beside it.
    drive press Start
    drive file-exists "$out/aspose__SampleOstFile-dedup.pst" Rename "$shots/main-file-exists.png"
    drive file-exists "$out/aspose__SampleOstFile-dedup-report.csv" Rename
    drive result-box "Deduplication complete." "No duplicate emails"
    [ -s "$out/aspose__SampleOstFile-dedup_new(1).pst" ] || { echo "FAIL: no renamed output"; ls -la "$out"; exit 1; }
    echo "renamed output written"
    "$xwin" close Tamberlyn
    wait_exit
    ;;
  names | names-nolang)
    # Names in several scripts everywhere: the archive opened through the
    # Add button's dialog, the destination typed.
    drive wait-window
    drive tree any "Will be exported:"
    drive add-file "$NAMES_ARCHIVE"
    drive tree 400 "Will be exported:"
    drive set-destination "$NAMES_OUT"
    drive check "Date/Time sent" on
    drive check "Also save a PST of the removed duplicates (backup)" on
    shot "$scenario-before"
    drive press Start
    drive result-box "shot=$shots/$scenario-result.png" "Deduplication complete." | tee "$TMPDIR/box.txt"
    grep -q "$E2E_DUPLICATES duplicate(s) removed." "$TMPDIR/box.txt" ||
      { echo "FAIL: the result box does not name $E2E_DUPLICATES duplicates"; exit 1; }
    base="$NAMES_OUT/Postfach 2024 ✓ 收件箱"
    /usr/bin/python3 "$E2E_CHECK" "$NAMES_ARCHIVE" "$base-dedup.pst" "$base-duplicates.pst" "$base-dedup-report.csv" \
      "$E2E_DUPLICATES"
    "$xwin" close Tamberlyn
    wait_exit
    # A new start: the destination comes back from the settings; a second
    # start hands the archive over, and the outputs go beside the first ones.
    "$bin/tamberlyn" "$archive" >"$log" 2>&1 &
    pid=$!
    drive wait-window
    drive tree any "Will be exported:"
    timeout 300 "$bin/tamberlyn" "$NAMES_ARCHIVE" >"$TMPDIR/second.log" 2>&1 ||
      { echo "FAIL: the second start did not end cleanly"; cat "$TMPDIR/second.log"; exit 1; }
    drive tree 400 "Will be exported:"
    drive check "Also save a PST of the removed duplicates (backup)" on
    drive press Start
    drive file-exists "$base-dedup.pst" Rename "$shots/$scenario-file-exists.png"
    drive file-exists "$base-duplicates.pst" Rename
    drive file-exists "$base-dedup-report.csv" Rename
    drive result-box "Deduplication complete."
    shot "$scenario-again"
    for f in "$base-dedup_new(1).pst" "$base-duplicates_new(1).pst" "$base-dedup-report_new(1).csv"; do
      [ -s "$f" ] || { echo "FAIL: $f was not written"; ls -la "$NAMES_OUT"; exit 1; }
    done
    echo "outputs written again under new names"
    "$xwin" close Tamberlyn
    wait_exit
    ;;
  e2e)
    # The generated archive, end to end as a user runs it.
    drive wait-window
    drive tree any "Will be exported:"
    out=$TMPDIR/e2e-out
    mkdir -p "$out"
    drive set-destination "$out"
    drive check "Date/Time sent" on
    drive check "Also save a PST of the removed duplicates (backup)" on
    drive choose "Keep as original:" "Newest"
    shot e2e-before
    hold_writer dedup
    drive press Start
    drive running "$shots/e2e-during.png"
    release_writer
    drive result-box "Deduplication complete." | tee "$TMPDIR/box.txt"
    grep -q "$E2E_DUPLICATES duplicate(s) removed." "$TMPDIR/box.txt" ||
      { echo "FAIL: the result box does not name $E2E_DUPLICATES duplicates"; exit 1; }
    # A window that goes from over part of the preview, as the box just
    # did, leaves the preview whole.
    drive preview-whole "$xwin"
    shot e2e-after
    base=$out/mailbox
    /usr/bin/python3 "$E2E_CHECK" "$E2E_ARCHIVE" "$base-dedup.pst" "$base-duplicates.pst" "$base-dedup-report.csv" \
      "$E2E_DUPLICATES"
    # Again: both archives exist, and each is written under a new name.
    drive press Start
    drive file-exists "$base-dedup.pst" Rename "$shots/e2e-file-exists.png"
    drive file-exists "$base-duplicates.pst" Rename
    drive file-exists "$base-dedup-report.csv" Rename
    drive result-box "Deduplication complete."
    for f in "$base-dedup_new(1).pst" "$base-duplicates_new(1).pst"; do
      [ -s "$f" ] || { echo "FAIL: $f was not written"; ls -la "$out"; exit 1; }
    done
    echo "renamed outputs written"
    "$xwin" close Tamberlyn
    wait_exit
    ;;
  e2e-preview)
    # A message whose HTML names a remote picture: the text shows, the
    # picture is never asked for (the caller checks the server's log).
    drive wait-window
    drive tree any "Will be exported:"
    drive select-folder-like "^$E2E_PROBE_FOLDER \\("
    drive filter "Preview probe"
    drive rows 1
    drive preview "Preview probe" "Scripts stay off" "A script ran"
    sleep 1
    shot e2e-preview
    # Chinese, Arabic and emoji subjects and bodies, drawn in the list and
    # in the preview (the screenshot shows them).
    drive filter "Scripts"
    drive rows 3
    drive preview "Scripts party 🎉😀" "Cake 🎂 and coffee ☕"
    drive preview "Scripts مرحبا بالعالم" "هذه رسالة عربية"
    drive preview "Scripts 中文主题 测试" "你好，世界"
    sleep 1
    shot e2e-scripts
    "$xwin" close Tamberlyn
    wait_exit
    ;;
  e2e-progress)
    drive wait-window
    drive tree any "Will be exported:"
    out=$TMPDIR/e2e-out
    mkdir -p "$out"
    drive set-destination "$out"
    drive check "Also save a PST of the removed duplicates (backup)" on
    base=$out/mailbox
    # Every stage tells how far it has come: reading the archive and
    # writing the archive of removed duplicates. Each is held until it has
    # been seen: the scan at the archive's reads, which the driver lets
    # through a few at a time while it looks for the count; the duplicates'
    # write at its writer, once its pass over the archive has been seen the
    # same way (the cleaned archive's writer holds the run meanwhile, so
    # that the gate closes after that write's reads).
    hold_reads
    hold_writer dedup duplicates
    drive press Start
    drive stage-progress "Scanning the mailbox" "$shots/e2e-progress-collect.png"
    release_reads
    writer_waits dedup
    hold_reads
    rm -f "$WRITER_HOLD/dedup"
    drive stage-progress "Writing the backup PST" "$shots/e2e-progress-duplicates.png"
    release_reads
    release_writer
    drive result-box "Deduplication complete."
    # A second start while a run works asks first; refused, the run goes on
    # to its normal end, its progress bar rising meanwhile (its reads let
    # through a few at a time while the driver looks).
    other=$fixtures/tika__testPST_2014.pst
    hold_reads
    hold_writer dedup duplicates
    drive press Start
    drive file-exists "$base-dedup.pst" Overwrite
    drive file-exists "$base-duplicates.pst" Overwrite
    drive file-exists "$base-dedup-report.csv" Overwrite
    drive progress-rising "$shots/e2e-progress.png"
    timeout 300 "$bin/tamberlyn" "$other" >"$TMPDIR/second.log" 2>&1 ||
      { echo "FAIL: the second start did not end cleanly"; cat "$TMPDIR/second.log"; exit 1; }
    shot e2e-handover-question
    drive question "A duplicate removal is running." "Keep working"
    release_reads
    release_writer
    drive result-box "Deduplication complete."
    [ -s "$base-dedup.pst" ] && [ -s "$base-duplicates.pst" ] ||
      { echo "FAIL: the run that went on left no outputs"; ls -la "$out"; exit 1; }
    if ls "$out"/*-partial* >/dev/null 2>&1; then echo "FAIL: a finished run left partial outputs"; ls -la "$out"; exit 1; fi
    echo "refused hand-over: the run finished"
    "$xwin" close Tamberlyn
    wait_exit
    ;;
  e2e-handover)
    drive wait-window
    drive tree any "Will be exported:"
    out=$TMPDIR/e2e-out
    mkdir -p "$out"
    drive set-destination "$out"
    drive check "Also save a PST of the removed duplicates (backup)" on
    base=$out/mailbox
    other=$fixtures/tika__testPST_2014.pst
    # Outputs of an earlier run, which this one overwrites.
    echo earlier > "$base-dedup.pst"
    echo earlier > "$base-duplicates.pst"
    echo earlier > "$base-dedup-report.csv"
    # Accepted: the run stops, what it wrote lies under partial names and
    # the handed-over archive opens. The stop waits for the writer run under
    # way, which is held until the stop is asked for.
    hold_writer dedup
    drive press Start
    drive file-exists "$base-dedup.pst" Overwrite
    drive file-exists "$base-duplicates.pst" Overwrite
    drive file-exists "$base-dedup-report.csv" Overwrite
    drive running
    writer_waits dedup
    timeout 300 "$bin/tamberlyn" "$other" >"$TMPDIR/third.log" 2>&1 ||
      { echo "FAIL: the third start did not end cleanly"; cat "$TMPDIR/third.log"; exit 1; }
    drive question "A duplicate removal is running." "Stop the run and open"
    release_writer
    drive result-box "shot=$shots/e2e-stopped.png" "Stopped." | tee "$TMPDIR/stopped.txt"
    grep -q -- "-partial" "$TMPDIR/stopped.txt" || { echo "FAIL: the box names no partial output"; exit 1; }
    # The duplicates archive asked for was not come to: the box says so.
    grep -q "No PST of removed duplicates was written" "$TMPDIR/stopped.txt" ||
      { echo "FAIL: the box does not say that no duplicates archive was written"; exit 1; }
    if ls "$out"/*-duplicates* >/dev/null 2>&1; then echo "FAIL: a duplicates archive is there"; ls -la "$out"; exit 1; fi
    if [ -e "$base-dedup.pst" ] || [ -e "$base-dedup-report.csv" ]; then
      echo "FAIL: a stopped run left outputs under a finished run's names"; ls -la "$out"; exit 1
    fi
    if [ -e "$base-dedup-report-partial.csv" ]; then
      head -c 200 "$base-dedup-report-partial.csv" | grep -q "action,written" ||
        { echo "FAIL: the partial report does not say what was written"; exit 1; }
    fi
    drive tree 6 "Will be exported:"
    echo "accepted hand-over: the run stopped, partial outputs named, the other archive open"
    # Closing the window during a run (of the archive now open) stops it
    # and ends cleanly; the close, too, waits for the held writer run.
    hold_writer dedup
    drive press Start
    drive running
    writer_waits dedup
    "$xwin" close Tamberlyn
    release_writer
    wait_exit
    grep -q "jqd_worker_start" "$bin/brindlewax.log" || { echo "FAIL: no run was logged"; exit 1; }
    ;;
  keyboard)
    # Every command by its own key, Ctrl+A in a text field, and a name for
    # every control Tab reaches.
    drive wait-window
    # Before any archive is open, every column of the list is in sight.
    drive columns-on-screen Subject From To Date Size
    shot keyboard-no-archive
    drive keys-distinct Start "Open PST..." Search Options
    drive press-by-key "Open PST..."
    drive file-chooser-close "Open PST"
    drive press-by-key Start
    drive result-box "Please select destination folder!"
    drive add-file "$archive"
    drive tree any "Will be exported:"
    drive tree-named
    drive select-folder "Inbox (12)"
    drive rows 11
    drive preview "hello to saqib" "hello to saqib"
    drive ctrl-a-in-filter "saqib"
    drive press-by-key Search
    drive subjects "first email to saqib" "hello to saqib"
    shot keyboard-searched
    drive tab-stops-named "Message preview" "Search in:" "Date:" "Keep as original:" "Destination Folder" Start
    "$xwin" close Tamberlyn
    wait_exit
    ;;
  destination)
    # A destination the run cannot write to is said in words before the
    # archive is scanned, and leaves nothing behind; a typed folder that
    # does not exist is made.
    drive wait-window
    drive tree any "Will be exported:"
    inside=/proc/$pid/root  # the drives as the program sees them
    drive set-destination "$ro/out"
    drive press Start
    drive result-box "shot=$shots/destination-read-only.png" "The results cannot be written to the destination folder:" |
      tee "$TMPDIR/box.txt"
    grep -q "read-only drive" "$TMPDIR/box.txt" || { echo "FAIL: the box does not say the drive is read-only"; exit 1; }
    drive set-destination "$full"
    drive press Start
    drive result-box "shot=$shots/destination-full.png" "The results cannot be written to the destination folder:" |
      tee "$TMPDIR/box.txt"
    grep -q "drive is full" "$TMPDIR/box.txt" || { echo "FAIL: the box does not say the drive is full"; exit 1; }
    [ -z "$(ls -A "$inside$ro")" ] && [ "$(ls -A "$inside$full")" = filler ] ||
      { echo "FAIL: something was left behind"; ls -la "$inside$ro" "$inside$full"; exit 1; }
    if grep -q "jqd_worker_start" "$bin/brindlewax.log"; then echo "FAIL: a refused destination started a run"; exit 1; fi
    echo "refused destinations: said before any scan, nothing left behind"
    # A drive that fills during the write is called full, from the writer's
    # own error, and keeps nothing of the write.
    drive set-destination "$fills"
    drive press Start
    drive result-box "shot=$shots/destination-fills.png" "The cleaned archive could not be written:" |
      tee "$TMPDIR/box.txt"
    grep -q "drive is full" "$TMPDIR/box.txt" || { echo "FAIL: the box does not say the drive is full"; exit 1; }
    [ "$(ls -A "$inside$fills")" = filler ] || { echo "FAIL: the failed write left files"; ls -la "$inside$fills"; exit 1; }
    echo "a drive that fills during the write: called full, nothing left behind"
    new="$TMPDIR/neu ✓ 新/out"
    drive set-destination "$new"
    drive press Start
    drive result-box "shot=$shots/destination-made.png" "Deduplication complete." "No duplicate emails" |
      tee "$TMPDIR/box.txt"
    report="$new/aspose__SampleOstFile-dedup-report.csv"
    [ -s "$report" ] || { echo "FAIL: no report in the folder made"; ls -la "$new"; exit 1; }
    grep -q "The report was written to:" "$TMPDIR/box.txt" || { echo "FAIL: the box does not name the report"; exit 1; }
    # Again: the earlier report is asked about, and a Skip keeps it.
    printf 'earlier report' > "$report"
    drive press Start
    drive file-exists "$new/aspose__SampleOstFile-dedup.pst" Overwrite
    drive file-exists "$report" Skip
    drive result-box "Deduplication complete." "No duplicate emails" | tee "$TMPDIR/box.txt"
    [ "$(cat "$report")" = "earlier report" ] || { echo "FAIL: the earlier report was replaced"; exit 1; }
    if grep -q "The report was written to:" "$TMPDIR/box.txt"; then echo "FAIL: a skipped report is named"; exit 1; fi
    echo "missing folder made, the report named and asked about"
    "$xwin" close Tamberlyn
    wait_exit
    ;;
  one-language)
    drive wait-window
    # The archive opened without a word from the toolkit about its name.
    drive tree any "Wird exportiert:"
    drive no-other-window
    shot one-language-de
    drive switch-language English "Start" Einstellungen
    drive tree any "Will be exported:"
    shot one-language-en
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
    shot picture-page-convert
    for tab in Resize Rotate Effects Tools; do
      drive select-tab "Picture views" "$tab"
      shot "picture-page-$(echo "$tab" | tr A-Z a-z)"
    done
    # Each dialog over the picture, then closed without a change.
    drive open-dialog "Open Options" "Options"
    shot picture-dialog-options
    drive dialog-button "Options" "Cancel"
    drive open-dialog "Open Rotate" "Rotate"
    shot picture-dialog-rotate
    drive dialog-button "Rotate" "Cancel"
    drive open-dialog "Open Canvas" "Canvas Size"
    shot picture-dialog-canvas
    drive dialog-button "Canvas Size" "Cancel"
    drive open-dialog "Open Rename" "Rename FIles"
    shot picture-dialog-rename
    drive dialog-button "Rename FIles" "Cancel"
    # The watermark preview follows the text as it is typed.
    drive open-dialog "Open Watermarks" "Watermarks"
    before=$(drive region-digest "Watermarks" "Watermark preview")
    drive type-text "Watermarks" "Watermark Text" "Tamberlyn"
    after=$(drive region-digest "Watermarks" "Watermark preview")
    [ "$before" != "$after" ] || { echo "FAIL: the watermark preview did not change with the text"; exit 1; }
    echo "the watermark preview follows the text"
    shot picture-dialog-watermark-text
    drive select-tab "Watermarks" "Logo Image"
    shot picture-dialog-watermark-logo
    drive dialog-button "Watermarks" "Cancel"
    grep -q "^watermarks ended 0" "$log" || { echo "FAIL: the watermark sheet did not end with Cancel"; exit 1; }
    drive open-dialog "Open Preview" "Resized Image Preview"
    shot picture-dialog-preview
    drive click-dialog "Resized Image Preview"
    grep -q "^preview ended 1" "$log" || { echo "FAIL: a click did not end the preview"; cat "$log"; exit 1; }
    # Esc in the file-exists prompt answers Skip (4).
    drive open-dialog "Open File Exists" "File Exists"
    shot picture-dialog-file-exists
    drive dialog-key "File Exists" Escape
    for _ in $(seq 1 3000); do grep -q "^file-exists ended" "$log" && break; sleep 0.1; done
    grep -q "^file-exists ended 4" "$log" || { echo "FAIL: Esc did not answer 4"; cat "$log"; exit 1; }
    echo "Esc in the file-exists dialog answers 4"
    "$xwin" close "Picture views"
    wait_exit
    ;;
  online)
    # The promotion probe runs on a worker and shows the promotion button.
    routes "{\"/actions/promos.php\":[{\"body\":\"42|<p><b>Hello</b> from the promotion.</p>|Get it|$origin/promo.png|$origin/page\"}],
      \"/promo.png\":[{\"body_hex\":\"$promo_hex\"}],
      \"/ver\":[{\"body\":\"2.0\",\"hold\":\"release-ver\"}],
      \"/bxcrm/api/uploadlog.php\":[{\"body\":\"ok\"}]}"
    drive wait-window
    drive tree any "Will be exported:"
    drive button-shown Promotion
    # The check for updates waits for the server, which holds its reply
    # until the test lets it go; the window keeps answering meanwhile, and
    # the dialog follows the reply.
    drive menu "Order online" "Check new version"
    drive responsive 4 Update
    shot main-online-waiting
    release_version
    drive dialog Update "Update - v2.0" "Buy Now!" "50% off"
    shot dialog-update-major
    drive dialog-press Update Cancel
    # The promotion: picture, text and buttons.
    drive press Promotion
    drive dialog "Get it" "Get it" "Remind me letter" "No, thanks"
    shot dialog-promo
    drive dialog-press "Get it" "Remind me letter"
    # A promotion page naming local files shows none of them, also after a
    # click on its link.
    routes "{\"/actions/promos.php\":[{\"body\":\"43|<a href='file://$secret/secret.html'><font size=7>Open the local page</font></a><br><img src='file://$secret/secret.png' width=300 height=120><img src='$secret/secret.png'><script>document.write('x')</script>|Local|$origin/promo.png|$origin/page\"}],
      \"/promo.png\":[{\"body_hex\":\"$promo_hex\"}],
      \"/bxcrm/api/uploadlog.php\":[{\"body\":\"ok\"}]}"
    drive press Promotion
    drive dialog Local
    drive dialog-click Local "Promotion text" 40 20
    shot dialog-promo-local
    magenta=$(convert "$shots/dialog-promo-local.png" -fill black +opaque '#FF00FF' -fill white -opaque '#FF00FF' \
      -format '%[fx:round(mean*w*h)]' info:)
    [ "$magenta" -eq 0 ] || { echo "FAIL: $magenta pixels of the local file are on screen"; exit 1; }
    echo "no pixel of the local file is shown"
    drive dialog-press Local "No, thanks"
    grep -q '"blockedPromos"=' "$XDG_CONFIG_HOME/brindlewax/JQD.reg" || { echo "FAIL: No thanks blocked nothing"; exit 1; }
    # Hostile text: 9,000 characters of nesting and unclosed tags, and a
    # picture declaring 100,000 x 100,000 pixels: the fallback shows.
    nest=$(printf '<b><i><u>%.0s' $(seq 1 1000))
    routes "{\"/actions/promos.php\":[{\"body\":\"44|$nest<table><tr><td>Deep text<p><div>|Nested|$origin/huge.png|$origin/page\"}],
      \"/huge.png\":[{\"body_hex\":\"89504e470d0a1a0a0000000d49484452000186a0000186a0080600000000000000\"}],
      \"/bxcrm/api/uploadlog.php\":[{\"body\":\"ok\"}]}"
    drive press Promotion
    drive dialog Nested "Nested" "No, thanks"
    drive dialog-button-hidden Nested "Remind me letter"
    shot dialog-promo-fallback
    drive dialog-press Nested "No, thanks"
    # The bug report from the Help menu, sent to the server.
    drive menu Help "Send log to support"
    drive dialog "Report a Bug" "Describe the problem" "Send diagnostic log (recommended)"
    drive dialog-type "Report a Bug" "The window test sends this."
    shot dialog-report
    drive dialog-press "Report a Bug" Send
    drive result-box "Thank you! The report has been sent."
    grep -rq "The window test sends this." "$server/requests" || { echo "FAIL: the report did not arrive"; exit 1; }
    echo "the report arrived"
    "$xwin" close Tamberlyn
    wait_exit
    ;;
  partner)
    # A partner edition (see online_setup.sh) shows its deals at start and
    # from the promotion button, and remembers when it showed them.
    drive wait-window
    drive dialog Tamberlyn "Buy Now!" "Get Now"
    shot dialog-partner-deals
    drive dialog-close Tamberlyn
    grep -q '"lastPDEAL"=' "$XDG_CONFIG_HOME/brindlewax/JQD.reg" || { echo "FAIL: lastPDEAL was not saved"; exit 1; }
    drive button-shown Promotion
    drive press Promotion
    drive dialog Tamberlyn
    drive dialog-close Tamberlyn
    "$xwin" close Tamberlyn
    wait_exit
    ;;
  notice)
    # The update thread (on here) finds 1.5 before the window listens: the
    # toolkit's start is held until the thread has saved the day's check,
    # which it does just before it sends the notice. The notice waits for
    # the window and shows the update dialog once; its box, set, switches
    # the check off on Cancel.
    checked() { grep -q '"lastUpdate"=' "$XDG_CONFIG_HOME/brindlewax/JQD.reg" 2>/dev/null; }
    held() { [ -e "$READ_GATE_FILE.held" ]; }
    for _ in $(seq 1 3000); do checked && held && break; sleep 0.1; done
    checked || { echo "FAIL: the update thread saved no check"; cat "$XDG_CONFIG_HOME/brindlewax/JQD.reg"; exit 1; }
    held || { echo "FAIL: the toolkit's start was not held"; exit 1; }
    echo "the update thread found the version while the toolkit's start was held"
    release_toolkit
    drive wait-window
    drive dialog Update "Update - v1.5" "A new version (1.5)" "Do not check for updates."
    shot dialog-update-minor
    drive dialog-check Update "Do not check for updates."
    drive dialog-press Update Cancel
    for _ in $(seq 1 3000); do grep -q '"disableUpdates"=dword:00000001' "$XDG_CONFIG_HOME/brindlewax/JQD.reg" && break; sleep 0.1; done
    grep -q '"disableUpdates"=dword:00000001' "$XDG_CONFIG_HOME/brindlewax/JQD.reg" ||
      { echo "FAIL: the box did not switch the check off"; cat "$XDG_CONFIG_HOME/brindlewax/JQD.reg"; exit 1; }
    echo "the update check is switched off"
    "$xwin" close Tamberlyn
    wait_exit
    ;;
  crash)
    # A crash dump of an earlier run: the report is offered once the window
    # shows; declining it deletes the dump.
    drive wait-window
    drive dialog "Report a Bug" "The program closed unexpectedly last time" "crash report"
    shot dialog-report-crash
    drive dialog-press "Report a Bug" Cancel
    for _ in $(seq 1 3000); do ls "$bin"/crash-*.dmp >/dev/null 2>&1 || break; sleep 0.1; done
    if ls "$bin"/crash-*.dmp >/dev/null 2>&1; then echo "FAIL: the declined offer kept the dump"; exit 1; fi
    grep -q "| crash.offer |" "$bin/brindlewax.log" || { echo "FAIL: no crash.offer line"; exit 1; }
    echo "the declined offer deleted the dump"
    "$xwin" close Tamberlyn
    wait_exit
    ;;
  *)
    echo "FAIL: unknown scenario $scenario"; exit 1 ;;
esac
