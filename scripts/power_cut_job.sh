#!/usr/bin/env bash
# One job of the power-cut campaign: boots the device on a fresh copy of the campaign's card with
# power lost during write N, boots it again on the same flash, card and registers (cut once more
# at write M when given, then a third boot), and compares what the last boot left with the clean
# reference in BASE. Prints one TSV row (see power_cut_campaign.sh); keeps the job's folder in
# BASE/failed/ when it finds a defect and KEEP is set.
# Usage: power_cut_job.sh BASE N [M]
set -u
base="$1"
n="$2"
m="${3:-}"
share="$(cat "$base/share")"
sim="$base/orvanta-sim"
run="$(mktemp -d "${TMPDIR:-/tmp}/orvanta-cut.XXXXXX")"
trap 'rm -rf "$run"' EXIT

if [ -f "$base/card.img" ]; then
  cp --sparse=always "$base/card.img" "$run/card.img"
  card=(--sd-image "$run/card.img")
else
  cp -r "$base/card" "$run/card"
  card=(--sd "$run/card")
fi
boot() {  # LOG [options...]: one boot; sets status and the outcome line
  local log="$1"
  shift
  "$sim" "${card[@]}" --flash "$run/flash" --nvm "$run/nvm" --wireless-dir "$run/wl" --debug --stats "$@" \
    >"$run/$log.out" 2>"$run/$log.err"
  status=$?
  outcome="$(tail -n 1 "$run/$log.err")"
}
# fsck_verdict IMAGE: clean, lost-clusters or damaged, over every partition in BASE/parts: fsck,
# then card-clusters for what fsck.exfat leaves out.
fsck_verdict() {
  local verdict=clean start size rc
  while read -r start size; do
    dd if="$1" of="$run/part.img" bs=1M iflag=skip_bytes,count_bytes skip=$((start * 512)) \
      count=$((size * 512)) conv=sparse status=none
    if [ "$(dd if="$run/part.img" bs=1 skip=3 count=8 status=none)" = "EXFAT   " ]; then
      fsck.exfat -n "$run/part.img" >"$run/fsck.out" 2>&1
    else
      fsck.fat -n "$run/part.img" >"$run/fsck.out" 2>&1
    fi
    rc=$?
    cat "$run/fsck.out" >>"$run/fsck.log"
    [ "$rc" -eq 0 ] && continue
    # Clusters marked in use that no file holds are what an interrupted write may leave; any
    # other finding is damage. fsck.exfat starts each finding with ERROR; fsck.fat prints them
    # between its banner and its summary.
    grep -E '^ERROR' "$run/fsck.out" >"$run/findings" ||
      grep -v -E '^fsck\.fat |^exfatprogs|[0-9]+ files, [0-9]+/[0-9]+ clusters|Leaving file ?system unchanged|^$' \
        "$run/fsck.out" >"$run/findings"
    if [ ! -s "$run/findings" ] || grep -v -q -i -E 'lost|unused|not referenced|free cluster|bitmap|reclaim' \
      "$run/findings"; then
      verdict=damaged
    elif [ "$verdict" = clean ]; then
      verdict=lost-clusters
    fi
  done <"$base/parts"
  # fsck.exfat does not look for lost clusters: the bitmap against what the directories hold.
  "$base/card-clusters" "$1" >"$run/clusters.out" 2>&1
  rc=$?
  cat "$run/clusters.out" >>"$run/fsck.log"
  if [ "$rc" -ne 0 ]; then
    verdict=damaged
  elif [ "$verdict" = clean ] && grep -q -E 'lost [1-9]' "$run/clusters.out"; then
    verdict=lost-clusters
  fi
  echo "$verdict"
}

failures=()
boot first --power-cut-write "$n" --power-cut-share "$share"
first="$outcome"
kind="$(sed -n 's/^orvanta-sim: power cut at write [0-9]* (\(.*\)) at [0-9]* ms$/\1/p' "$run/first.err")"
if [ "$status" -eq 3 ] && [ -n "$kind" ]; then
  :
elif [ "$status" -eq 0 ] && [ "$outcome" = "$(cat "$base/ref/outcome")" ]; then
  kind="none (the run ended first)"
else
  failures+=("first run ends neither by the cut nor as the reference ($outcome)")
  kind="${kind:-?}"
fi
second=""
if [ -n "$m" ]; then
  boot second --power-cut-write "$m" --power-cut-share "$share"
  second="$outcome"
  if [ "$status" -ne 3 ] && [ "$status" -ne 0 ]; then
    failures+=("second run, cut at write $m, fails ($outcome)")
  fi
fi
boot rerun
if [ "$status" -ne 0 ] || [ "$outcome" != "$(cat "$base/ref/outcome")" ]; then
  failures+=("rerun: $outcome")
fi
cmp -s "$run/flash" "$base/ref/flash" || failures+=("flash differs")
diff -r -q "$run/wl" "$base/ref/wl" >/dev/null 2>&1 || failures+=("wireless images differ")
fsck="-"
if [ -f "$base/card.img" ]; then
  "$base/sdcard-extract" "$run/card.img" "$run/files" >/dev/null 2>&1 || failures+=("card image unreadable")
  fsck="$(fsck_verdict "$run/card.img")"
  [ "$fsck" = damaged ] && failures+=("fsck: damaged")
else
  cp -r "$run/card" "$run/files"
fi
diff -r -q "$run/files" "$base/ref/files" >"$run/files.diff" 2>&1 || failures+=("card files differ")

if [ ${#failures[@]} -eq 0 ]; then
  result=clean
  [ "$fsck" = lost-clusters ] && result=lost-clusters
else
  result="defect: $(IFS=';'; echo "${failures[*]}")"
  if [ -e "$base/keep" ]; then
    mkdir -p "$base/failed"
    rm -rf "$base/failed/$n${m:+-$m}"
    mv "$run" "$base/failed/$n${m:+-$m}" && mkdir "$run"
  fi
fi
printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$n" "$kind" "$first" "${m:--}" "${second:--}" "$fsck" "$result"
