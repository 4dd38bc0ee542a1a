#!/usr/bin/env bash
# The real window under Xvfb, driven as a user would through the
# accessibility tree (AT-SPI) and xdotool: it opens an archive given on its
# command line and shows the folder tree with counts, takes an archive from
# a second start, lists a folder's messages and filters them, opens an
# archive through the Add button's file dialog, scans a folder handed over by
# a second start with its Wait dialog and Cancel, survives Escape, switches language, lies wholly on screens
# of 1024x768 and 1920x1080, closes cleanly and saves its settings. Against a
# loopback server standing for the maker's servers it opens the update,
# promotion, partner deals and bug report dialogs, keeps answering while a
# reply takes 5 s, and shows nothing of local files a promotion names.
# Screenshots go to the folder given as the fourth argument.
#
# The picture side's dialogs and pages are shown over a picture by their own
# test program (VIEWS_TOOL), since the main window keeps them out of sight.
#
# window_gui_test.sh TAMBERLYN XWIN_TOOL FIXTURES SHOTS PST_WRITER SEED_PST VIEWS_TOOL
set -euo pipefail
exe=$1; xwin=$2; fixtures=$3; shots=$4; views=$7
# The duplicate run writes its archives with these.
export BX_PST_WRITER_EXE=$5 BX_PST_WRITER_SEED=$6
here=$(cd "$(dirname "$0")" && pwd)
for tool in xvfb-run dbus-run-session xdotool import /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps installs it)"; exit 1; }
done
/usr/bin/python3 -c "import pyatspi" || { echo "FAIL: python3-pyatspi is missing"; exit 1; }
[ -f "$fixtures/aspose__SampleOstFile.ost" ] || { echo "FAIL: no fixtures in $fixtures"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$shots" "$work/bin" "$work/home" "$work/config" "$work/data" "$work/tmp" "$work/run"
chmod 700 "$work/run"
# The program finds its language files (and writes its log) beside itself.
cp "$exe" "$work/bin/tamberlyn"
{ printf '\xef\xbb\xbf'; cat "$here/gui/de.lan.txt"; } > "$work/bin/de.lan"
printf '\xef\xbb\xbfAPP_LANGUAGE=English\n' > "$work/bin/en.lan"

export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data TMPDIR=$work/tmp
export XDG_RUNTIME_DIR=$work/run LANG=C.UTF-8 LC_ALL=
unset NO_AT_BRIDGE GTK_A11Y LC_MESSAGES
rm -f "$shots"/main-*.png "$shots"/dialog-*.png "$shots"/picture-*.png

run() {  # scenario width height
  echo "== $1 at ${2}x${3}"
  local status=0
  timeout 240 xvfb-run -a -s "-screen 0 ${2}x${3}x24" dbus-run-session -- \
    bash "$here/gui/session.sh" "$1" "$work/bin" "$fixtures" "$shots" "$xwin" "$views" >"$work/$1.out" 2>&1 || status=$?
  # The bus daemons' own chatter is not ours.
  grep -v -e 'dbus-daemon\[' -e 'SpiRegistry daemon' "$work/$1.out" || true
  [ "$status" -eq 0 ] || { echo "FAIL: scenario $1 ended with $status"; exit 1; }
}
run small-english 1024 768
run messages 1280 1024  # in English: before the language switch
run dedup 1280 1024
run large 1920 1080
run small-german 1024 768
# The online services against a loopback server (after the language
# switch, with settings stores of their own, in English).
run online 1280 1024
run partner 1280 1024
run notice 1280 1024
run crash 1280 1024
run picture-views 1280 1024

settings=$XDG_CONFIG_HOME/brindlewax/JQD.reg
grep -q '"Locale"=sz:"Deutsch"' "$settings" || { echo "FAIL: the language was not saved"; cat "$settings"; exit 1; }
grep -q '"widthType"=' "$settings" || { echo "FAIL: the window's own values were not saved"; cat "$settings"; exit 1; }
log=$work/bin/brindlewax.log
for key in ui.dpi ui.sysfont ui.font ui.probe; do
  [ "$(grep -c "| $key |" "$log")" -ge 1 ] || { echo "FAIL: no $key line in the log"; cat "$log"; exit 1; }
done
if grep -e '| wx.assert |' -e '| crash |' "$log"; then echo "FAIL: the log reports a failure"; exit 1; fi
echo "window test passed; screenshots in $shots"
