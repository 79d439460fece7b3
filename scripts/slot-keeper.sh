#!/usr/bin/env bash
# Grows the test run's pool of slots while the run's processors stand idle and shrinks it again when they are full:
# scripts/slot-keeper.sh POOL LOG, in the background until POOL is gone, the run that started it ends, or it is ended.
# An entry holds the share of a core measured for it on a busy machine (tests/costs.txt); on a less busy one it uses
# less, and a quarter of the processors stood idle through the entries, on 2 cores as on 4, while entries waited for
# slots. Every KAVORIN_KEEPER_SECONDS (default 20) the keeper reads how busy this run's processors were (the ones
# it may run on: under taskset, only those). Below 80%, while an entry waits for slots (scripts/slot.sh leaves a
# waiting-PID file in the pool meanwhile), it adds quarters for the idle part (up to 90%, a core's worth at a time)
# as slot files of its own, which the waiting entries take (scripts/slot.sh looks at the pool anew each pass); above
# 95% it takes its newest ones back (an entry that holds one keeps it until it ends). (Adding up to 95% below 90%,
# an 8-core run's entries ended no sooner, every program on the full processors slower, and the emulated run, which
# has slots of its own, took a third longer and then ended the run.) It never adds more than two
# quarters a processor, so a wrong reading cannot put more than half as many programs again on the cores. Each change
# is a line in LOG; LOG.most says the most it added.
set -uo pipefail
pool=$1 log=$2
interval=${KAVORIN_KEEPER_SECONDS:-20}
[[ "$interval" =~ ^[1-9][0-9]*$ ]] || interval=20
# The readings that count as idle (below) and full (above), in percent; tests/slot/check.sh sets them to make every
# reading one or the other.
idle_below=${KAVORIN_KEEPER_IDLE_BELOW:-80}
full_above=${KAVORIN_KEEPER_FULL_ABOVE:-95}
# What it adds and takes back for.
aim=90
parent=$PPID

# The processors this process may run on, as /proc/stat names them ("cpu0" ...).
cpus=()
allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
IFS=, read -ra ranges <<< "$allowed"
for range in "${ranges[@]}"; do
  if [[ "$range" =~ ^([0-9]+)-([0-9]+)$ ]]; then
    for ((c = BASH_REMATCH[1]; c <= BASH_REMATCH[2]; c++)); do cpus+=("cpu$c"); done
  elif [[ "$range" =~ ^[0-9]+$ ]]; then
    cpus+=("cpu$range")
  fi
done
[ ${#cpus[@]} -gt 0 ] || exit 0

# Busy and total ticks of those processors so far: "BUSY TOTAL" (idle and waiting for the disk count as not busy).
ticks() {
  awk -v want=" ${cpus[*]} " '
    index(want, " " $1 " ") { for (i = 2; i <= 9; i++) total += $i; busy += $2 + $3 + $4 + $7 + $8 + $9 }
    END { printf "%d %d\n", busy, total }' /proc/stat
}

# Whether an entry waits for slots now (a waiting file whose process still runs).
waiting() {
  local file
  for file in "$pool"/waiting-*; do
    [ -e "$file" ] || continue
    kill -0 "${file##*/waiting-}" 2>/dev/null && return 0
  done
  return 1
}

quarters_per_core=4
most=$((${#cpus[@]} * quarters_per_core / 2))
added=() serial=0 peak=0
read -r busy0 total0 < <(ticks)
while [ -d "$pool" ] && kill -0 "$parent" 2>/dev/null; do
  sleep "$interval"
  read -r busy1 total1 < <(ticks)
  span=$((total1 - total0))
  [ "$span" -gt 0 ] || continue
  percent=$((100 * (busy1 - busy0) / span))
  busy0=$busy1 total0=$total1
  if [ "$percent" -lt "$idle_below" ] && waiting; then
    [ ${#added[@]} -lt "$most" ] || { echo "$peak" > "$log.most"; continue; }
    more=$(((aim - percent) * ${#cpus[@]} * quarters_per_core / 100))
    [ "$more" -ge 1 ] || more=1
    [ "$more" -le "$quarters_per_core" ] || more=$quarters_per_core
    [ $((${#added[@]} + more)) -le "$most" ] || more=$((most - ${#added[@]}))
    for ((i = 0; i < more; i++)); do
      serial=$((serial + 1))
      : > "$pool/slot-kept$serial" || break
      added+=("$pool/slot-kept$serial")
    done
    [ ${#added[@]} -le "$peak" ] || peak=${#added[@]}
    echo "$(date +%T) processors ${percent}% busy: $more quarters added, ${#added[@]} in all" >> "$log"
  elif [ "$percent" -gt "$full_above" ] && [ ${#added[@]} -gt 0 ]; then
    fewer=$(((percent - aim) * ${#cpus[@]} * quarters_per_core / 100))
    [ "$fewer" -ge 1 ] || fewer=1
    [ "$fewer" -le ${#added[@]} ] || fewer=${#added[@]}
    for ((i = 0; i < fewer; i++)); do
      rm -f "${added[-1]}"
      unset 'added[-1]'
    done
    echo "$(date +%T) processors ${percent}% busy: $fewer quarters taken back, ${#added[@]} in all" >> "$log"
  fi
  echo "$peak" > "$log.most"
done
