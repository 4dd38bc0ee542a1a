#!/usr/bin/env bash
# The real window under Xvfb against what a hostile server or a careless
# language file hands it, driven through the accessibility tree:
#
#  privacy   the program, started with a planted environment variable and an
#            archive in the home folder, is killed with SIGSEGV: its crash
#            dump holds neither; at the next start the report dialog shows
#            what will be sent, and what a loopback server receives holds no
#            home-folder path; while the server holds its answer, the
#            report command says the report is still being sent.
#  promo     promotion pages of 40 nested lists and of a cell spanning
#            100,000 columns and rows, and GIF pictures whose first frame is
#            16,000 pixels square behind a 100 x 100 screen or that hold a
#            hundred large frames: each dialog shows after seconds of the
#            program's work, not minutes, answers meanwhile, and the
#            program's memory grows by less than 250 MB;
#            a picture whose data is cut gives way to the fallback picture.
#  pictures  GIFs with invalid LZW data, a PNG and an icon of compressed
#            noise: the fallback picture, and the program lives on; a PNG
#            bomb (2 MB declaring 4,096 x 4,096, inflating to 2 GiB) closed
#            with Escape at once: the window answers, and the next promotion
#            shows without waiting; a 4,096 x 200 picture on a 1,024 x 768
#            screen: the dialog and its buttons lie on the screen; right-to-
#            left overrides in the server's version text and a promotion's
#            texts turn none of the window's sentences around, nor do a
#            right-to-left version text and separators in it.
#  caption   a language whose Start caption is 4,095 characters long keeps
#            every control of the bottom row on a 1024 x 768 screen.
#
# Screenshots go to SHOTS (hostile-*.png).
#
# online_hostile_gui_test.sh TAMBERLYN FIXTURES SHOTS [SCENARIO]
#   (without SCENARIO: all three, one after another; ctest runs each as a
#   test of its own, side by side)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = --session ]; then
  # ---- One scenario, inside its own X server and D-Bus session. ----------
  scenario=$2; bin=$3; fixtures=$4; shots=$5
  . "$here/gui/driver_client.sh"
  shot() { import -window root "$shots/$1.png"; echo "screenshot $shots/$1.png"; }
  # Every wait ends as soon as its thing is there; its limit only ends a
  # hang, generously for a machine busy with other work.
  for _ in $(seq 1 1200); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
  xdotool getdisplaygeometry >/dev/null 2>&1 || { echo "FAIL: the X server on $DISPLAY never answered"; exit 1; }

  # A loopback server stands for the maker's servers.
  server=$TMPDIR/server
  mkdir -p "$server"
  /usr/bin/python3 "$here/../../online/tests/loopback_server.py" "$server" &
  server_pid=$!
  for _ in $(seq 1 1200); do [ -s "$server/port" ] && break; sleep 0.1; done
  [ -s "$server/port" ] || { echo "FAIL: the loopback server did not start"; exit 1; }
  origin=http://127.0.0.1:$(cat "$server/port")
  export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
  routes() { printf '%s' "$1" > "$server/routes.tmp"; mv "$server/routes.tmp" "$server/routes.json"; }
  routes '{"/bxcrm/api/uploadlog.php":[{"body":"ok"}]}'
  mkdir -p "$XDG_CONFIG_HOME/brindlewax"
  {
    echo '"disableUpdates"=dword:00000001'
    for value in makerPromoUrl makerReportUrl makerSiteUrl makerResellerUrl; do echo "\"$value\"=sz:\"$origin\""; done
    echo "\"makerUpdateUrl\"=sz:\"$origin/ver\""
    [ "$scenario" = caption ] && echo '"Locale"=sz:"Longish"'
  } > "$XDG_CONFIG_HOME/brindlewax/JQD.reg"

  pid=
  finish() {
    local code=$?
    stop_driver
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
    kill "$server_pid" 2>/dev/null || true
    if [ "$code" -ne 0 ]; then echo "--- program output"; cat "$TMPDIR"/program-*.log 2>/dev/null || true; fi
  }
  trap finish EXIT
  start_driver "$here/gui/hostile_driver.py"
  start() {  # start N [ARGS...]
    local n=$1
    shift
    "$bin/tamberlyn" "$@" >"$TMPDIR/program-$n.log" 2>&1 &
    pid=$!
  }
  # Ending the program is not what this test looks at (window_gui does).
  end_program() {
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
  }
  kib() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$pid/status"; }
  # The processor time the program has used so far (all its threads), in ms:
  # its work, which a machine busy with other work does not stretch as it
  # stretches the wall clock.
  cpu_ms() {
    awk -v tick="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print int(($12 + $13) * 1000 / tick) }' "/proc/$pid/stat"
  }

  case $scenario in
    privacy)
      # An archive in a folder named after a client, in the home folder.
      folder="$HOME/Privat/Klient Müller"
      mkdir -p "$folder"
      archive="$folder/secret-4711.ost"
      cp "$fixtures/aspose__SampleOstFile.ost" "$archive"
      token=planted-$RANDOM$RANDOM$RANDOM
      TAMBERLYN_PLANTED_SECRET=$token start 1 "$archive"
      drive wait-window
      drive tree any "Will be exported:"
      kill -SEGV "$pid"
      status=0
      wait "$pid" || status=$?
      pid=
      [ "$status" -eq 3 ] || { echo "FAIL: the fault ended the program with $status, not 3"; exit 1; }
      dump=$(ls "$bin"/crash-*.dmp 2>/dev/null | head -n 1)
      [ -n "$dump" ] || { echo "FAIL: no crash dump beside the program"; exit 1; }
      head -c 4 "$dump" | grep -q MDMP || { echo "FAIL: $dump is no minidump"; exit 1; }
      # In any of the spellings a process keeps text in.
      /usr/bin/python3 - "$dump" "$token" TAMBERLYN_PLANTED_SECRET secret-4711 "Klient M" <<'EOF' || exit 1
import sys
data = open(sys.argv[1], "rb").read()
for secret in sys.argv[2:]:
    for encoding in ("utf-8", "utf-16-le", "utf-32-le"):
        if secret.encode(encoding) in data:
            print("FAIL: the dump holds %r (%s)" % (secret, encoding))
            sys.exit(1)
EOF
      echo "the dump ($(stat -c %s "$dump") bytes) holds neither the environment nor the archive path"
      # The log names archives by their paths, as the engine's lines do.
      printf '2026-12-15 09:00:00 | tamberlyn 1.4 | tovrin | pff_handover file=%s\r\n' "$archive" >> "$bin/brindlewax.log"
      grep -qF "$HOME" "$bin/brindlewax.log" || { echo "FAIL: the log names no home-folder path"; exit 1; }

      # The next start offers the report; it says what goes, and sends it.
      start 2
      drive wait-window
      drive dialog "Report a Bug" "The program closed unexpectedly last time" "crash report"
      drive dialog-text "Report a Bug" "What will be sent" "brindlewax.log (" "$(basename "$dump") (" "%USER%"
      drive dialog-type "Report a Bug" "It crashed while I looked at a client's archive."
      shot hostile-report-crash
      # The server takes its time to answer: the report command says so
      # meanwhile, and the report is thanked for once it has gone.
      routes '{"/bxcrm/api/uploadlog.php":[{"hold":"release","body":"ok"}]}'
      drive dialog-press "Report a Bug" Send
      drive menu Help "Send log to support"
      drive result-box "The last report is still being sent."
      touch "$server/release"
      drive result-box "Thank you! The report has been sent."
      request=$(grep -l "^/bxcrm/api/uploadlog.php" "$server"/requests/*/path | head -n 1)
      [ -n "$request" ] || { echo "FAIL: the report did not arrive"; exit 1; }
      request=$(dirname "$request")
      ls "$request"/part-*.filename >/dev/null 2>&1 || { echo "FAIL: the report has no files"; exit 1; }
      grep -lq "^dump$" "$request"/part-*.name || { echo "FAIL: the report has no dump"; exit 1; }
      grep -lq "^log$" "$request"/part-*.name || { echo "FAIL: the report has no log"; exit 1; }
      grep -aqF "%USER%/Privat/Klient M" "$request"/part-*.bin || { echo "FAIL: the log's path was not scrubbed"; exit 1; }
      for secret in "$HOME" "$token"; do
        if grep -aqF "$secret" "$request"/part-*.bin "$request/body"; then echo "FAIL: the upload holds '$secret'"; exit 1; fi
      done
      echo "the uploaded parts hold no home-folder path"
      end_program
      ;;
    promo)
      # Hostile pages and pictures, one after another.
      nested=$(printf '<ul><li>%.0s' $(seq 1 40))
      spans="<table><tr><td colspan=100000 rowspan=100000>Span</td></tr></table>"
      # A 34-byte GIF: screen 100 x 100, first frame 16,000 x 16,000.
      tall_gif=47494638396164006400000000002c00000000803e803e000201000000003b
      /usr/bin/python3 - "$TMPDIR/many.gif" <<'EOF'
import struct, subprocess, sys
# One 2,048-pixel frame made by ImageMagick, then a hundred of it.
one = subprocess.run(["convert", "-size", "2048x2048", "xc:#e0a040", "gif:-"], check=True, capture_output=True).stdout
head_len = 13 + ((3 << ((one[10] & 7) + 1)) if one[10] & 0x80 else 0)
at = head_len
while one[at] == 0x21:  # extensions before the image
    at += 2
    while one[at]:
        at += 1 + one[at]
    at += 1
start = at
at += 10 + ((3 << ((one[at + 9] & 7) + 1)) if one[at + 9] & 0x80 else 0) + 1
while one[at]:
    at += 1 + one[at]
frame = one[start:at + 1]
open(sys.argv[1], "wb").write(one[:head_len] + frame * 100 + b"\x3b")
EOF
      many_gif=$(od -An -v -tx1 "$TMPDIR/many.gif" | tr -d ' \n')
      # The program's work from the press to the shown dialog (answering the
      # driver included): the pages and pictures above took minutes of it
      # (or all memory) before they were bounded; now well under a second.
      most_cpu_ms=10000
      routes "{\"/actions/promos.php\":[{\"body\":\"51|$nested Deep list|Nested|$origin/tall.gif|$origin/page\"}],
        \"/tall.gif\":[{\"body_hex\":\"$tall_gif\"}]}"
      start 1
      drive wait-window
      drive button-shown Promotion
      before=$(kib VmRSS)
      t0=$(date +%s%N)
      c0=$(cpu_ms)
      drive press Promotion
      drive dialog Nested "Nested" "No, thanks"
      c1=$(cpu_ms)
      t1=$(date +%s%N)
      echo "the nested-list page with the tall GIF showed in $(( (t1 - t0) / 1000000 )) ms," \
        "$(( c1 - c0 )) ms of the program's processor time"
      [ $(( c1 - c0 )) -lt "$most_cpu_ms" ] || { echo "FAIL: the dialog took too much work"; exit 1; }
      drive dialog-answers Nested 2
      drive dialog-button-hidden Nested "Remind me letter"  # the fallback picture
      shot hostile-promo-nested
      drive dialog-close Nested
      routes "{\"/actions/promos.php\":[{\"body\":\"52|$spans|Spans|$origin/many.gif|$origin/page\"}],
        \"/many.gif\":[{\"body_hex\":\"$many_gif\"}]}"
      t0=$(date +%s%N)
      c0=$(cpu_ms)
      drive press Promotion
      drive dialog Spans "Spans" "Remind me letter"
      c1=$(cpu_ms)
      t1=$(date +%s%N)
      echo "the spanning page with a hundred 2,048-pixel frames showed in $(( (t1 - t0) / 1000000 )) ms," \
        "$(( c1 - c0 )) ms of the program's processor time"
      [ $(( c1 - c0 )) -lt "$most_cpu_ms" ] || { echo "FAIL: the dialog took too much work"; exit 1; }
      drive dialog-answers Spans 2
      shot hostile-promo-spans
      drive dialog-close Spans
      # A picture whose header passes but whose data is cut: the dialog shows
      # at once, and the fallback takes the picture's place once decoding fails.
      convert -size 900x240 gradient:'#fdf3e1'-'#f2c98a' -depth 8 -strip "$TMPDIR/cut.png"
      cut_hex=$(head -c 300 "$TMPDIR/cut.png" | od -An -v -tx1 | tr -d ' \n')
      routes "{\"/actions/promos.php\":[{\"body\":\"53|<p>Cut picture</p>|Cut|$origin/cut.png|$origin/page\"}],
        \"/cut.png\":[{\"body_hex\":\"$cut_hex\"}]}"
      drive press Promotion
      drive dialog Cut "Cut" "No, thanks"
      drive dialog-button-goes Cut "Remind me letter"
      shot hostile-promo-cut
      peak=$(kib VmHWM)
      echo "memory: ${before} KiB before the promotions, peak ${peak} KiB"
      [ $(( peak - before )) -lt $(( 250 * 1024 )) ] || { echo "FAIL: memory grew by $(( (peak - before) / 1024 )) MB"; exit 1; }

      end_program
      ;;
    pictures)
      # Pictures whose data would have corrupted an unhardened decoder's heap:
      # each gives way to the fallback picture, and the program lives on.
      /usr/bin/python3 "$here/gui/hostile_pictures.py" "$TMPDIR/pictures"
      hex() { od -An -v -tx1 "$TMPDIR/pictures/$1" | tr -d ' \n'; }
      promo() {  # id title picture
        routes "{\"/actions/promos.php\":[{\"body\":\"$1|<p>$2 picture</p>|$2|$origin/$3|$origin/page\"}],
          \"/$3\":[{\"body_hex\":\"$(hex "$3")\"}]}"
      }
      promo 60 Probe lzw12.gif  # the probe at start-up shows the button
      start 1
      drive wait-window
      drive button-shown Promotion
      n=60
      for picture in lzw12.gif lzwnoise.gif badzlib.png badpng.ico; do
        n=$((n + 1))
        title=Hostile$n
        promo $n $title $picture
        drive press Promotion
        drive dialog $title "No, thanks"
        drive dialog-button-goes $title "Remind me letter"
        kill -0 "$pid" || { echo "FAIL: $picture ended the program"; exit 1; }
        echo "$picture: the fallback picture, and the program runs"
        [ $picture = badpng.ico ] && shot hostile-promo-fallback
        drive dialog-close $title
      done

      # A picture bomb: closed at once, the window answers; the next
      # promotion does not wait for its decoding.
      promo 70 Bomb bomb.png
      before=$(kib VmRSS)
      drive press Promotion
      drive dialog Bomb "No, thanks"
      drive escape-answers Bomb 3
      promo 71 Wide wide.png
      drive press Promotion
      drive dialog Wide "Remind me letter"
      echo "memory: ${before} KiB before the bomb, peak $(kib VmHWM) KiB"
      # 4,096 pixels wide on a 1,024-pixel screen: scaled to fit.
      drive dialog-on-screen Wide 1024 768
      shot hostile-promo-wide
      drive dialog-close Wide

      # Right-to-left overrides in a server's texts turn no sentence of the
      # window around: the version inside the update dialog's sentences,
      # and a promotion's caption and page (also as numeric references
      # beyond U+10FFFF, which the HTML view reads modulo 2^32: the
      # screenshot shows "ABC ?DEF123 ?GHI" in order, each ? a U+FFFD).
      routes '{"/ver":[{"body":"2.0\u202eabc"}]}'
      drive menu "Order online" "Check new version"
      drive dialog Update "Update - v2.0abc" "A new version (2.0abc) of the program"
      drive dialog-no-bidi Update
      shot hostile-update-bidi
      drive dialog-close Update
      # A right-to-left version text, also with a paragraph separator, a
      # line feed's stand-in NEL and a line separator in it: every line of
      # the dialog's sentences still reads left to right.
      n=0
      for version in '2.0 \u05d0\u05d1' '2.0\u2029\u05d0\u05d1' '2.0\u0085\u05d0\u05d1\u2028x'; do
        n=$((n + 1))
        routes "{\"/ver\":[{\"body\":\"$version\"}]}"
        drive menu "Order online" "Check new version"
        drive dialog Update "Update - v2.0" "A new version (2.0"
        drive dialog-no-bidi Update
        drive dialog-lines-lead Update "A new version"
        shot hostile-update-rtl-$n
        drive dialog-close Update
      done
      routes "{\"/actions/promos.php\":[{\"body\":\"72|<p>Prices \\u202edrop &#x202e;today</p><p>ABC &#x10000202E;DEF123 &#4294975534;GHI</p>|Deal\\u202e now|$origin/wide.png|$origin/page\"}],
        \"/wide.png\":[{\"body_hex\":\"$(hex wide.png)\"}]}"
      drive press Promotion
      drive dialog "Deal now" "Deal now"
      drive dialog-no-bidi "Deal now"
      shot hostile-promo-bidi
      drive dialog-close "Deal now"
      kill -0 "$pid" || { echo "FAIL: the program ended"; exit 1; }
      end_program
      ;;
    caption)
      start 1
      drive wait-window
      drive wholly-on-screen 1024 768 "${long_start:0:200}" Options "Browse..." "Destination Folder"
      shot hostile-long-caption
      end_program
      ;;
  esac
  exit 0
fi

# ---- The test: each scenario in an X server and D-Bus session of its own. --
exe=$1; fixtures=$2; shots=$3; only=${4:-}
for tool in xvfb-run dbus-run-session xdotool import convert /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps installs it)"; exit 1; }
done
/usr/bin/python3 -c "import pyatspi" || { echo "FAIL: python3-pyatspi is missing"; exit 1; }
[ -f "$fixtures/aspose__SampleOstFile.ost" ] || { echo "FAIL: no fixtures in $fixtures"; exit 1; }
mkdir -p "$shots"

run() {  # scenario width height
  local scenario=$1 work
  [ -z "$only" ] || [ "$only" = "$scenario" ] || return 0
  work=$(mktemp -d)
  mkdir -p "$work/bin" "$work/home" "$work/config" "$work/data" "$work/tmp" "$work/run"
  chmod 700 "$work/run"
  # The program writes its log and dumps beside itself.
  cp "$exe" "$work/bin/tamberlyn"
  # The window is a module the executable opens from beside itself.
  cp "$(dirname "$exe")/libtamberlyn_window.so" "$work/bin/"
  printf '\xef\xbb\xbfAPP_LANGUAGE=English\n' > "$work/bin/en.lan"
  if [ "$scenario" = caption ]; then
    # One caption cut to 4,095 characters by the reader, from a line of 1 MB.
    long=$(printf 'Remove duplicates now %.0s' $(seq 1 48000))
    { printf '\xef\xbb\xbfAPP_LANGUAGE=Longish\nIDC_START=%s\n' "$long"; } > "$work/bin/xx.lan"
    export long_start=${long:0:4095}
  fi
  echo "== $scenario at ${2}x${3}"
  local status=0
  HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data TMPDIR=$work/tmp XDG_RUNTIME_DIR=$work/run \
    LANG=C.UTF-8 LC_ALL= \
    timeout 1500 xvfb-run -a -n $((100 + RANDOM % 5000)) -e "$work/xvfb.err" -s "-noreset -screen 0 ${2}x${3}x24" \
    dbus-run-session -- bash "$0" --session "$scenario" "$work/bin" "$fixtures" "$shots" >"$work/out" 2>&1 || status=$?
  grep -v -e 'dbus-daemon\[' -e 'SpiRegistry daemon' "$work/out" || true
  rm -rf "$work"
  [ "$status" -eq 0 ] || { echo "FAIL: scenario $scenario ended with $status"; exit 1; }
}
unset NO_AT_BRIDGE GTK_A11Y LC_MESSAGES
case $only in
  "" | privacy | promo | pictures | caption) ;;
  *) echo "FAIL: unknown scenario $only"; exit 1 ;;
esac
run privacy 1024 768
run promo 2600 2600
run pictures 1024 768
run caption 1024 768
echo "PASS"
