# Sourced by the tests that run the Windows build under Wine (smoke.sh,
# installer_test.sh): Debian's wine64 and its server, a scratch folder that
# is kept when the test fails, and a fresh Wine prefix in it. The script
# that sources it defines log and die first.
# Env: QUINDORA_WINE64, QUINDORA_WINESERVER  other wine64 and wineserver programs
wine=${QUINDORA_WINE64:-/usr/lib/wine/wine64}
wineserver=${QUINDORA_WINESERVER:-/usr/lib/wine/wineserver}
[ -x "$wine" ] || die "no $wine (package wine64)"

# wine_work NAME KEPT: makes $work, a folder under TMPDIR named after NAME,
# and stops Wine's server at exit. The folder goes once the test has set
# passed=1; else KEPT (what it holds) is said to be kept there.
wine_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/quindora-$1.XXXXXX")
  wine_kept=$2
  passed=0
  trap wine_cleanup EXIT
}

wine_cleanup() {
  WINEPREFIX=$work/prefix timeout 20 "$wineserver" -k 2>/dev/null || true
  if [ "$passed" = 1 ]; then
    rm -rf "$work"
  else
    log "$wine_kept are kept in $work" >&2
  fi
}

# fresh_prefix: a fresh Wine prefix in $work/prefix, with no Mono or Gecko
# install prompt and no menu entries for the desktop; XDG folders stay in
# $work too. The server that wineboot started has ended when it returns, so
# that the registry files are up to date and the programs started next run
# on a server of their own (which knows the display they are given).
fresh_prefix() {
  export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  export XDG_DATA_HOME=$work/xdg-data XDG_CONFIG_HOME=$work/xdg-config
  local began=$SECONDS
  timeout 180 "$wine" wineboot --init >"$work/wineboot.log" 2>&1 ||
    { tail -n 20 "$work/wineboot.log" >&2; die "wineboot did not finish within 180 s"; }
  timeout 60 "$wineserver" -w || die "the Wine server of wineboot did not end within 60 s"
  log "fresh Wine prefix in $((SECONDS - began)) s"
}
