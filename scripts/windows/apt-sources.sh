#!/usr/bin/env bash
# Prints an apt source list that mirrors the machine's own Debian entries
# (deb822 .sources files and one-line .list files) as deb-src entries, so that
# `apt-get source` can work from a configuration of our own while the system's
# stays untouched. Only entries for this release's suites are kept.
# Usage: apt-sources.sh [ETC_APT_DIR [RELEASE]]
#   (defaults: /etc/apt, and the release's code name from /etc/os-release)
set -euo pipefail
etc=${1:-/etc/apt}
codename=${2:-$(. /etc/os-release && echo "${VERSION_CODENAME:-}")}
[ -n "$codename" ] || { echo "apt-sources.sh: no VERSION_CODENAME in /etc/os-release" >&2; exit 1; }

shopt -s nullglob
for f in "$etc"/sources.list.d/*.sources; do
  awk -v rel="$codename" '
    function flush(   i, n, parts, kept) {
      if (types ~ /(^| )deb( |$)/ && uris != "" && suites != "") {
        n = split(suites, parts, " ")
        kept = ""
        for (i = 1; i <= n; i++)
          if (parts[i] == rel || index(parts[i], rel "-") == 1) kept = kept " " parts[i]
        if (kept != "") {
          print "Types: deb-src"
          print "URIs:" uris
          print "Suites:" kept
          print "Components:" comps
          if (signed != "") print "Signed-By:" signed
          print ""
        }
      }
      types = uris = suites = comps = signed = ""
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    { key = tolower($1); sub(/^[^:]*:/, "") }
    key == "types:" { types = $0 " " }
    key == "uris:" { uris = $0 }
    key == "suites:" { suites = $0 }
    key == "components:" { comps = $0 }
    key == "signed-by:" { signed = $0 }
    key == "enabled:" && tolower($0) ~ /no/ { types = "" }
    END { flush() }
  ' "$f"
done

for f in "$etc"/sources.list "$etc"/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  awk -v rel="$codename" '
    $1 != "deb" { next }
    {
      opts = ""; i = 2
      if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts " " $i; i++ } ; opts = opts " " $i; i++ }
      suite = $(i + 1)
      if (suite != rel && index(suite, rel "-") != 1) next
      line = "deb-src" opts
      for (j = i; j <= NF; j++) line = line " " $j
      print line
    }
  ' "$f"
done
