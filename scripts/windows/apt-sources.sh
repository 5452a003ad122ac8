#!/usr/bin/env bash
# Writes apt source entries that mirror the machine's own Debian entries as
# deb-src entries, so that `apt-get source` can work from a configuration of
# our own while the system's stays untouched. Each entry keeps the format it
# came in, as apt reads a file by its name:
#   OUT_DIR/quindora-src.sources  the deb822 stanzas of sources.list.d/*.sources
#   OUT_DIR/quindora-src.list     the one-line entries of sources.list and
#                                 sources.list.d/*.list
# Only entries of type deb for this release's suites are kept, with their
# options ([arch=...], [signed-by=...], Signed-By:, ...); comments, disabled
# stanzas (Enabled: no), deb-src entries and CD-ROM entries are left out.
# Either file is written only when it has entries; older ones are removed.
#
# Usage: apt-sources.sh OUT_DIR [ETC_APT_DIR [RELEASE]]
#   (defaults: /etc/apt, and the release's code name from /etc/os-release)
# Exit status: 0 when entries were written, 1 when there were none.
set -euo pipefail
[ $# -ge 1 ] && [ $# -le 3 ] || { echo "usage: apt-sources.sh OUT_DIR [ETC_APT_DIR [RELEASE]]" >&2; exit 2; }
out=$1
etc=${2:-/etc/apt}
codename=${3:-$(. /etc/os-release && echo "${VERSION_CODENAME:-}")}
[ -n "$codename" ] || { echo "apt-sources.sh: no VERSION_CODENAME in /etc/os-release" >&2; exit 1; }
[ -d "$out" ] || { echo "apt-sources.sh: no folder $out" >&2; exit 2; }

shopt -s nullglob
deb822=("$etc"/sources.list.d/*.sources)
one_line=()
for f in "$etc"/sources.list "$etc"/sources.list.d/*.list; do
  [ -f "$f" ] && one_line+=("$f")
done

# deb822: a stanza is a run of lines up to a blank one; "#" lines are
# comments, lines that start with a blank continue the field above (a
# Signed-By field may hold a whole key). A stanza is copied field by field,
# with Types made deb-src and Suites cut to this release's.
derive_deb822() {
  awk -v rel="$codename" '
    function words(s) { gsub(/[ \t]+/, " ", s); sub(/^ /, "", s); sub(/ $/, "", s); return s }
    function ours(suite) { return suite == rel || index(suite, rel "-") == 1 }
    function flush(   i, n, parts, kept, name) {
      if (count > 0 && (" " words(value["types"]) " ") ~ / deb / && !disabled) {
        n = split(words(value["suites"]), parts, " ")
        kept = ""
        for (i = 1; i <= n; i++)
          if (ours(parts[i])) kept = kept " " parts[i]
        if (kept != "" && words(value["uris"]) != "") {
          if (written++) print ""
          print "Types: deb-src"
          print "Suites:" kept
          for (i = 1; i <= count; i++) {
            name = order[i]
            if (name != "types" && name != "suites" && name != "enabled") printf "%s", text[name]
          }
        }
      }
      for (name in value) delete value[name]
      for (name in text) delete text[name]
      count = 0; field = ""; disabled = 0
    }
    FNR == 1 { flush() }
    /^[ \t]*$/ { flush(); next }
    /^#/ { next }
    /^[ \t]/ { if (field != "") { value[field] = value[field] " " $0; text[field] = text[field] $0 "\n" } next }
    {
      colon = index($0, ":")
      if (colon == 0) { field = ""; next }
      field = tolower($0); field = substr(field, 1, colon - 1); sub(/[ \t]+$/, "", field)
      if (!(field in text)) order[++count] = field
      value[field] = substr($0, colon + 1)
      text[field] = $0 "\n"
      if (field == "enabled") disabled = tolower(words(value[field])) ~ /^(no|false|off|without|disable)$/
    }
    END { flush() }
  ' "$@"
}

# One-line: "deb [options] URI SUITE [COMPONENT...]", "#" starts a comment
# anywhere on the line (as apt reads it).
derive_one_line() {
  awk -v rel="$codename" '
    { sub(/#.*/, "") }
    $1 != "deb" { next }
    {
      opts = ""; i = 2
      if ($2 ~ /^\[/) {
        while (i <= NF && $i !~ /\]$/) { opts = opts " " $i; i++ }
        if (i > NF) next
        opts = opts " " $i; i++
      }
      if (i + 1 > NF || $i ~ /^cdrom:/) next
      suite = $(i + 1)
      if (suite != rel && index(suite, rel "-") != 1) next
      line = "deb-src" opts
      for (j = i; j <= NF; j++) line = line " " $j
      print line
    }
  ' "$@"
}

rm -f "$out/quindora-src.sources" "$out/quindora-src.list"
written=0
if [ ${#deb822[@]} -gt 0 ]; then
  derive_deb822 "${deb822[@]}" >"$out/quindora-src.sources"
  if [ -s "$out/quindora-src.sources" ]; then written=1; else rm -f "$out/quindora-src.sources"; fi
fi
if [ ${#one_line[@]} -gt 0 ]; then
  derive_one_line "${one_line[@]}" >"$out/quindora-src.list"
  if [ -s "$out/quindora-src.list" ]; then written=1; else rm -f "$out/quindora-src.list"; fi
fi
[ "$written" = 1 ]
