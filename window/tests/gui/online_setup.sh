# Sourced by session.sh before the program starts, for the scenarios of the
# online services: a loopback HTTP server stands for the maker's servers, and
# a settings store of the scenario's own points the program at it (the other
# scenarios keep theirs). Sets $server (its folder) and $origin.
server=$TMPDIR/server-$scenario
mkdir -p "$server"
/usr/bin/python3 "$here/../../../online/tests/loopback_server.py" "$server" &
server_pid=$!
# (At least two minutes: a busy machine may be slow to start it.)
for _ in $(seq 1 1200); do [ -s "$server/port" ] && break; sleep 0.1; done
[ -s "$server/port" ] || { echo "FAIL: the loopback server did not start"; exit 1; }
origin=http://127.0.0.1:$(cat "$server/port")
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
export XDG_CONFIG_HOME=$TMPDIR/config-$scenario
mkdir -p "$XDG_CONFIG_HOME/brindlewax"
# The update thread stays off, but in the scenario of its notices: the
# window's own commands are under test.
{
  if [ "$scenario" = notice ]; then echo '"disableUpdates"=dword:00000000'; else echo '"disableUpdates"=dword:00000001'; fi
  echo "\"makerUpdateUrl\"=sz:\"$origin/ver\""
  echo "\"makerPromoUrl\"=sz:\"$origin\""
  echo "\"makerReportUrl\"=sz:\"$origin\""
  echo "\"makerDownloadUrl\"=sz:\"$origin/download\""
  echo "\"makerSiteUrl\"=sz:\"$origin\""
  echo "\"makerResellerUrl\"=sz:\"$origin\""
  if [ "$scenario" = partner ]; then
    echo '"partnerId"=dword:00000005'
    echo '"partnerOff"=dword:0000001e'
    echo '"partnerName"=sz:"Acme & <Sons>"'
    echo '"partnerCode"=sz:"xy12"'
  fi
} > "$XDG_CONFIG_HOME/brindlewax/JQD.reg"

# Answers of the server: routes() replaces them.
routes() { printf '%s' "$1" > "$server/routes.tmp"; mv "$server/routes.tmp" "$server/routes.json"; }
# A picture for the promotion, as hexadecimal bytes.
convert -size 900x240 gradient:'#fdf3e1'-'#f2c98a' -fill '#7a4b12' -draw 'circle 120,120 120,40' \
  -depth 8 -strip "$server/promo.png"
promo_hex=$(od -An -v -tx1 "$server/promo.png" | tr -d ' \n')
# A local file a promotion page names: magenta, so that any of it on screen
# shows in a screenshot.
secret=$TMPDIR/secret-$scenario
mkdir -p "$secret"
echo '<html><body bgcolor="#FF00FF"><font size=7 color="#FF00FF">SECRET-LOCAL-TEXT</font></body></html>' \
  > "$secret/secret.html"
convert -size 300x120 xc:'#FF00FF' "$secret/secret.png"
# The update thread of the notice scenario asks at once, and the server
# answers at once: the notice is found while the window is being built.
if [ "$scenario" = notice ]; then
  routes '{"/ver":[{"body":"1.5"}]}'
  # The toolkit reads this file as it starts, after the update thread has
  # started; window_gui_test.sh holds those reads until release_toolkit.
  mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
  printf '[Settings]\n' > "$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
else
  routes '{}'
fi
# Lets the held reply of the version page go.
release_version() { : > "$server/release-ver"; }
release_toolkit() { rm -f "$READ_GATE_FILE"; }
