#!/usr/bin/env bash
# Fails on an include of a room that does not stand below the including room. The order of the
# rooms is the table in docs/architecture.md, read from the bottom row up, so the table and the
# check cannot drift apart. One line per offence: file, line, the included room.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t rooms < <(awk -F'|' '/^\| *[a-z0-9]+ *\|/ { gsub(/ /, "", $2); if ($2 != "Room") print $2 }' \
  docs/architecture.md)
if ((${#rooms[@]} < 2)); then
  echo "check_rooms: no room table in docs/architecture.md" >&2
  exit 2
fi
declare -A floor
for i in "${!rooms[@]}"; do floor[${rooms[$i]}]=$i; done

status=0
for d in src/*/; do
  room=$(basename "$d")
  if [[ -z "${floor[$room]+x}" ]]; then
    echo "src/$room: room missing from the table in docs/architecture.md"
    status=1
  fi
done
# One awk over every include line: a process per line would take minutes on the tree.
grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^/"]+/' src --include='*.h' --include='*.cpp' \
  | awk -v rooms="${rooms[*]}" '
    BEGIN {
      n = split(rooms, r, " "); for (i = 1; i <= n; i++) floor[r[i]] = i
      bad = 0
    }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2); line = rest; sub(/:.*/, "", line)
      room = file; sub(/^src\//, "", room); sub(/\/.*/, "", room)
      path = $0; sub(/^[^"]*"/, "", path); sub(/".*/, "", path)
      inc = path; sub(/\/.*/, "", inc)
      if (!(room in floor) || !(inc in floor) || floor[inc] <= floor[room]) next
      print file ":" line ": includes " inc ", which does not stand below " room
      bad = 1
    }
    END { exit bad }' || status=1
exit $status
