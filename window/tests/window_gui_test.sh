#!/usr/bin/env bash
# One scenario of the real window under Xvfb, driven as a user would through
# the accessibility tree (AT-SPI) and xdotool, in an X server, a D-Bus
# session and a home of its own, so that ctest runs the scenarios side by
# side. The scenarios (gui/session.sh has their steps):
#   small-english, large, small-german: the window opens an archive given on
#     its command line and shows the folder tree with counts, takes an
#     archive from a second start, survives Escape, switches language, lies
#     wholly on screens of 1024x768 and 1920x1080, closes cleanly and saves
#     its settings;
#   messages: lists a folder's messages, previews and filters them, and
#     says over the list of a folder without e-mails that only e-mails are
#     listed;
#   messages-added: opens an archive through the Add button's file dialog,
#     scans a folder handed over by a second start with its Wait dialog and
#     Cancel;
#   dedup, e2e: on a generated archive with known duplicates, criteria, keep
#     rule and Start give a cleaned archive, a duplicates archive and a
#     report that readpst and pffexport find exactly right, the source
#     unchanged; Start again asks with the file-exists dialog; the preview
#     stays whole after a window over part of it goes;
#   e2e-preview: the generated archive's previews fetch no remote picture
#     and draw every script;
#   e2e-progress: every stage of a run shows its count, the progress bar
#     rises, and a second start during a run asks before it stops anything;
#   e2e-handover: a run stopped for a second start leaves partial outputs
#     and says which duplicates archive it did not write, and closing during
#     a run ends cleanly;
#   keyboard: every command has an Alt key of its own, Ctrl+A in the search
#     field selects its text only, every control Tab reaches (the preview
#     among them) has a name, the folder tree's cells and headers too, and
#     an empty list shows all its columns;
#   destination: read-only and full destinations are refused in words before
#     any scan, one whose drive fills during the write is called full, a
#     missing one is made, the result box names the report and an earlier
#     report is asked about (skipped where no tmpfs can be mounted);
#   online, partner, notice, crash: against a loopback server standing for
#     the maker's servers, the update, promotion, partner deals and bug
#     report dialogs (notice: the update thread's notice, found while the
#     window is still being built);
#   names, names-nolang: the program, its settings, an archive and the
#     destination all in folders named in several scripts: open through the
#     Add button's dialog, the destination typed, options, Start
#     and the result box give outputs that add up; a new start brings the
#     destination back, takes the archive from a second start and writes
#     beside them; names-nolang with LANG unset;
#   one-language: with one language file beside the program (German, the
#     language chosen), an archive whose name holds a byte that is not
#     UTF-8 opens with no box of the toolkit's, and the language list
#     offers English again;
#   picture-views: the picture side's dialogs and pages, shown over a
#     picture by their own test program (VIEWS_TOOL), since the main window
#     keeps them out of sight.
# Screenshots go to the folder given as SHOTS.
#
# window_gui_test.sh SCENARIO TAMBERLYN XWIN_TOOL FIXTURES SHOTS PST_WRITER SEED_PST GEN_TEST_ARCHIVE VIEWS_TOOL
#   READ_GATE
set -euo pipefail
scenario=$1
shift
exe=$1; xwin=$2; fixtures=$3; shots=$4; gen_tool=$7; views=$8; read_gate=$9
# The duplicate run writes its archives with these.
export BX_PST_WRITER_EXE=$5 BX_PST_WRITER_SEED=$6
here=$(cd "$(dirname "$0")" && pwd)
for tool in xvfb-run dbus-run-session xdotool import /usr/bin/python3 readpst pffexport sha256sum; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps installs it)"; exit 1; }
done
/usr/bin/python3 -c "import pyatspi" || { echo "FAIL: python3-pyatspi is missing"; exit 1; }
[ -f "$fixtures/aspose__SampleOstFile.ost" ] || { echo "FAIL: no fixtures in $fixtures"; exit 1; }

work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
# The program, its log and its settings lie in folders named in other
# scripts where the scenario is about names.
bin=$work/bin config=$work/config
case $scenario in names*) bin="$work/Programme ✓ 程序" config="$work/Einstellungen ✓ 設定" ;; esac
mkdir -p "$shots" "$bin" "$work/home" "$config" "$work/data" "$work/tmp" "$work/run"
chmod 700 "$work/run"
# The program finds its language files (and writes its log) beside itself.
cp "$exe" "$bin/tamberlyn"
# The window is a module the executable opens from beside itself.
cp "$(dirname "$exe")/libtamberlyn_window.so" "$bin/"
{ printf '\xef\xbb\xbf'; cat "$here/gui/de.lan.txt"; } > "$bin/de.lan"
printf '\xef\xbb\xbfAPP_LANGUAGE=English\n' > "$bin/en.lan"

export HOME=$work/home XDG_CONFIG_HOME=$config XDG_DATA_HOME=$work/data TMPDIR=$work/tmp
export XDG_RUNTIME_DIR=$work/run LANG=C.UTF-8 LC_ALL=
unset NO_AT_BRIDGE GTK_A11Y LC_MESSAGES
settings=$XDG_CONFIG_HOME/brindlewax/JQD.reg

run() {  # scenario width height
  echo "== $1 at ${2}x${3}"
  local status=0
  # A display number of its own: two test runs on one machine that pick the
  # same free number race, and the loser would talk to the other's server.
  # -noreset: the server would otherwise start over whenever its last client
  # leaves (the check that it answers), and a window opening meanwhile finds
  # no display.
  # The limit only ends a hang: far above what a scenario takes on a machine
  # busy with other work, below the test's own (window/CMakeLists.txt).
  timeout 1500 xvfb-run -a -n $((100 + RANDOM % 5000)) -e "$work/$1.xvfb" -s "-noreset -screen 0 ${2}x${3}x24" dbus-run-session -- \
    bash "$here/gui/session.sh" "$1" "$bin" "$fixtures" "$shots" "$xwin" "$views" >"$work/$1.out" 2>&1 || status=$?
  # The bus daemons' own chatter is not ours.
  grep -v -e 'dbus-daemon\[' -e 'SpiRegistry daemon' "$work/$1.out" || true
  [ "$status" -eq 0 ] || { echo "FAIL: scenario $1 ended with $status"; cat "$work/$1.xvfb" 2>/dev/null; exit 1; }
}

case $scenario in
  small-english) run small-english 1024 768 ;;
  e2e | e2e-*)
    # The generated archive: known exact duplicates, plus one message whose
    # HTML asks for a picture from a local HTTP server that records every
    # request.
    gen=$work/gen
    mkdir -p "$gen/www"
    "$gen_tool" --dir "$gen/m" --messages 1500 --seed 11 --duplicates 0.2 --near-duplicates 0 --attachments 0 \
      --folders 3 --chunk 0 > "$gen/summary.txt"
    duplicates=$(sed -n 's/.*exact duplicates: \([0-9]*\),.*/\1/p' "$gen/summary.txt")
    [ -n "$duplicates" ] && [ "$duplicates" -gt 0 ] || { echo "FAIL: no duplicates generated"; cat "$gen/summary.txt"; exit 1; }
    port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    probe_folder=$(/usr/bin/python3 "$here/gui/add_probe_message.py" "$gen/m/manifest_000.json" \
      "http://127.0.0.1:$port/remote.png")
    "$5" --manifest "$gen/m/manifest_000.json" --seed "$6" --out "$gen/mailbox.pst" > /dev/null
    /usr/bin/python3 -u -m http.server --bind 127.0.0.1 --directory "$gen/www" "$port" > /dev/null 2> "$gen/http.log" &
    http_pid=$!
    cleanup() { kill "$http_pid" 2>/dev/null || true; rm -rf "$work"; }
    sha_before=$(sha256sum < "$gen/mailbox.pst")
    export E2E_ARCHIVE=$gen/mailbox.pst E2E_DUPLICATES=$duplicates E2E_CHECK=$here/gui/check_outputs.py \
      E2E_PROBE_FOLDER=$probe_folder
    # The scenario keeps a run on screen, to see it working, by holding its
    # writer: a writer run of the cleaned archive waits while the file
    # $WRITER_HOLD/dedup exists, one of the duplicates archive while
    # $WRITER_HOLD/duplicates does, and says it waits with KIND.waiting
    # beside it. Where the run is stopped or closed, the window waits for the
    # writer run under way, so there the scenario lets it go once it has
    # asked for the stop: whatever the machine's speed, the stop comes while
    # a writer run is under way.
    export WRITER_HOLD=$work/writer-hold
    mkdir -p "$WRITER_HOLD"
    cat > "$work/slow-writer" <<EOF_WRITER
#!/bin/sh
case "\$*" in *-duplicates*) hold=$WRITER_HOLD/duplicates ;; *) hold=$WRITER_HOLD/dedup ;; esac
if [ -e "\$hold" ]; then : > "\$hold.waiting"; fi
while [ -e "\$hold" ]; do sleep 0.05; done
exec "$5" "\$@"
EOF_WRITER
    chmod +x "$work/slow-writer"
    export BX_PST_WRITER_EXE=$work/slow-writer
    # The program's reads of the archive pass a gate the scenario holds
    # (gui/session.sh: hold_reads, release_reads): while $READ_GATE_FILE
    # exists, only as many reads pass as it says.
    export READ_GATE_FILE=$work/read-gate READ_GATE_SUFFIX=/mailbox.pst READ_GATE_LIB=$read_gate
    run "$scenario" 1280 1024
    [ "$(sha256sum < "$gen/mailbox.pst")" = "$sha_before" ] || { echo "FAIL: the source archive changed"; exit 1; }
    sleep 1
    if grep -q '"GET\|"HEAD\|"POST' "$gen/http.log"; then echo "FAIL: the preview fetched a remote picture"; cat "$gen/http.log"; exit 1; fi
    echo "source unchanged, no remote request"
    ;;
  messages-added)
    # The walk of a large folder is held at one of its files (read_gate.c),
    # so that its Wait dialog is seen and cancelled while the walk runs.
    export READ_GATE_FILE=$work/read-gate READ_GATE_SUFFIX=/big/m1500.pst READ_GATE_LIB=$read_gate
    run "$scenario" 1280 1024
    ;;
  destination)
    # Its drives are small file systems mounted for the program alone.
    mkdir -p "$work/probe"
    if ! unshare -m --propagation private sh -c 'mount -t tmpfs -o size=1m tmpfs "$1"' sh "$work/probe" 2>"$work/probe.err"; then
      echo "SKIP: cannot mount a small tmpfs in a mount table of the test's own here: $(cat "$work/probe.err")"
      exit 77
    fi
    run "$scenario" 1280 1024
    ;;
  messages | dedup | keyboard) run "$scenario" 1280 1024 ;;
  names | names-nolang)
    # A generated archive with known duplicates, named as a user names it,
    # in a folder named so too.
    gen=$work/gen
    mkdir -p "$gen"
    "$gen_tool" --dir "$gen/m" --messages 400 --seed 23 --duplicates 0.2 --near-duplicates 0 --attachments 0 \
      --folders 3 --chunk 0 > "$gen/summary.txt"
    duplicates=$(sed -n 's/.*exact duplicates: \([0-9]*\),.*/\1/p' "$gen/summary.txt")
    [ -n "$duplicates" ] && [ "$duplicates" -gt 0 ] || { echo "FAIL: no duplicates generated"; cat "$gen/summary.txt"; exit 1; }
    inbox="$work/Eingang ✓ 受信箱 📧"
    mkdir -p "$inbox" "$work/Ausgabe ✓ 出力 مرحبا"
    "$5" --manifest "$gen/m/manifest_000.json" --seed "$6" --out "$inbox/Postfach 2024 ✓ 收件箱.pst" > /dev/null
    sha_before=$(sha256sum < "$inbox/Postfach 2024 ✓ 收件箱.pst")
    export NAMES_ARCHIVE="$inbox/Postfach 2024 ✓ 收件箱.pst" NAMES_OUT="$work/Ausgabe ✓ 出力 مرحبا" \
      E2E_DUPLICATES=$duplicates E2E_CHECK=$here/gui/check_outputs.py
    # The program behaves the same with no locale at all.
    if [ "$scenario" = names-nolang ]; then unset LANG LC_ALL LC_CTYPE; fi
    run "$scenario" 1280 1024
    [ "$(sha256sum < "$NAMES_ARCHIVE")" = "$sha_before" ] || { echo "FAIL: the source archive changed"; exit 1; }
    grep -q '"LastDir"=sz:"'"$NAMES_OUT" "$config/brindlewax/JQD.reg" ||
      { echo "FAIL: the destination was not saved"; cat "$config/brindlewax/JQD.reg"; exit 1; }
    ;;
  large)
    run large 1920 1080
    grep -q '"Locale"=sz:"Deutsch"' "$settings" || { echo "FAIL: the language was not saved"; cat "$settings"; exit 1; }
    grep -q '"widthType"=' "$settings" || { echo "FAIL: the window's own values were not saved"; cat "$settings"; exit 1; }
    ;;
  one-language)
    rm "$bin/en.lan"
    mkdir -p "$(dirname "$settings")"
    echo '"Locale"=sz:"Deutsch"' > "$settings"
    export ONE_ARCHIVE=$work/data/$'Archiv \xff \xe9t\xe9 ✓.ost'
    cp "$fixtures/aspose__SampleOstFile.ost" "$ONE_ARCHIVE"
    run one-language 1024 768
    grep -q '"Locale"=sz:"English"' "$settings" || { echo "FAIL: English was not saved"; cat "$settings"; exit 1; }
    ;;
  small-german)
    # The language a user chose earlier (the large scenario chooses it).
    mkdir -p "$(dirname "$settings")"
    echo '"Locale"=sz:"Deutsch"' > "$settings"
    run small-german 1024 768
    ;;
  # The online services against a loopback server, with settings stores of
  # their own.
  online | partner | crash | picture-views) run "$scenario" 1280 1024 ;;
  notice)
    # The toolkit's start is held (reads of its settings file wait) until
    # the update thread has found the version: see session.sh.
    export READ_GATE_FILE=$work/read-gate READ_GATE_SUFFIX=/gtk-3.0/settings.ini READ_GATE_LIB=$read_gate
    echo 0 > "$READ_GATE_FILE"
    run "$scenario" 1280 1024
    ;;
  *)
    echo "FAIL: unknown scenario $scenario"
    exit 1
    ;;
esac

log=$bin/brindlewax.log
if [ "$scenario" != picture-views ]; then
  for key in ui.dpi ui.sysfont ui.font ui.probe; do
    [ "$(grep -c "| $key |" "$log")" -ge 1 ] || { echo "FAIL: no $key line in the log"; cat "$log"; exit 1; }
  done
fi
if [ -f "$log" ] && grep -e '| wx.assert |' -e '| crash |' "$log"; then echo "FAIL: the log reports a failure"; exit 1; fi
echo "window test $scenario passed; screenshots in $shots"
