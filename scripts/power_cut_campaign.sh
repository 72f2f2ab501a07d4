#!/usr/bin/env bash
# Power-cut campaign: an update cut at every write it makes, one run per write. A clean run of the
# package on the card gives the reference and the number of writes; then for each chosen write N
# the device loses power during write N, boots again on the same flash, card and registers, and
# must end as the clean run ended: same outcome, flash, wireless images and card files, and on a
# card image fsck finds nothing but lost clusters. The cuts are independent jobs run by GNU
# parallel, on the local cores or on other machines.
set -u

usage() {
  cat <<'EOF'
usage: power_cut_campaign.sh --package PKGDIR (--card DIR | --card-image FILE) [--build DIR]
         [--out DIR] [--every K | --sample COUNT | --cuts LIST] [--seed S] [--second-cut]
         [--share F] [--jobs N] [--sshloginfile FILE] [--keep-failures]
  --package PKGDIR      the update package (orvanta-pkg build), staged on a copy of the card
  --card DIR            a card folder (DIR/bkp, DIR/ext), or
  --card-image FILE     a card image (orvanta-pkg card); neither is changed
  --build DIR           where orvanta-sim, orvanta-pkg, sdcard-extract and card-clusters were built
                        (default build)
  --out DIR             results: cuts.tsv, summary.txt, the reference (default: a new temporary folder)
  --every K             cut at writes 1, 1+K, 1+2K, ... and at the last one (default: every write)
  --sample COUNT        cut at COUNT writes drawn at random with --seed, spread evenly over the
                        update's stages (and the boot before them)
  --cuts LIST           cut at the listed writes, a comma list of N or N:M (then cut the rerun at M)
  --seed S              seed of --sample and --second-cut (default 1)
  --second-cut          cut each rerun too, at a random write, then boot a third time
  --share F             share of the cut write's bytes that reach the medium (default 0.5)
  --jobs N              parallel jobs per machine (default: every core)
  --sshloginfile FILE   run the jobs on the machines GNU parallel's login file names (each needs
                        bash, fsck.exfat, fsck.fat and the libraries orvanta-sim links)
  --keep-failures       keep each failing job's folder in OUT/base/failed/
Exit status: 0 every cut reran cleanly, 1 a defect was found, 64 bad usage.
EOF
}

fail_usage() {
  echo "power_cut_campaign: $1" >&2
  usage >&2
  exit 64
}

here="$(cd "$(dirname "$0")" && pwd)"
build=build package="" card="" image="" out="" every="" sample="" cuts="" seed=1 second=0 share=0.5
jobs="" logins="" keep=0
args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --package | --card | --card-image | --build | --out | --every | --sample | --cuts | --seed | --share | \
      --jobs | --sshloginfile)
      [ $# -ge 2 ] || fail_usage "option $1 needs a value"
      case "$1" in
        --package) package="$2" ;;
        --card) card="$2" ;;
        --card-image) image="$2" ;;
        --build) build="$2" ;;
        --out) out="$2" ;;
        --every) every="$2" ;;
        --sample) sample="$2" ;;
        --cuts) cuts="$2" ;;
        --seed) seed="$2" ;;
        --share) share="$2" ;;
        --jobs) jobs="$2" ;;
        --sshloginfile) logins="$2" ;;
      esac
      shift 2
      ;;
    --second-cut) second=1; shift ;;
    --keep-failures) keep=1; shift ;;
    -h | --help) usage; exit 0 ;;
    *) fail_usage "unknown argument '$1'" ;;
  esac
done
[ -n "$package" ] || fail_usage "--package PKGDIR is required"
if [ -n "$card" ] && [ -n "$image" ] || [ -z "$card$image" ]; then fail_usage "give one of --card DIR and --card-image FILE"; fi
[ -n "$card" ] && [ ! -d "$card/ext" ] && fail_usage "$card is not a card folder (no ext/)"
[ -n "$image" ] && [ ! -f "$image" ] && fail_usage "$image is not a file"
[ -f "$package/manifest.json" ] || fail_usage "$package is not a package (no manifest.json)"
number() { [[ "$1" =~ ^[0-9]+$ ]] && [ "$1" -gt 0 ]; }
picks=0
for v in "$every" "$sample" "$cuts"; do [ -n "$v" ] && picks=$((picks + 1)); done
[ "$picks" -le 1 ] || fail_usage "--every, --sample and --cuts exclude each other"
[ -z "$every" ] || number "$every" || fail_usage "--every takes a positive number, not '$every'"
[ -z "$sample" ] || number "$sample" || fail_usage "--sample takes a positive number, not '$sample'"
[[ -z "$cuts" || "$cuts" =~ ^[0-9]+(:[0-9]+)?(,[0-9]+(:[0-9]+)?)*$ ]] || fail_usage "--cuts takes a list of N or N:M, not '$cuts'"
[[ "$seed" =~ ^[0-9]+$ ]] || fail_usage "--seed takes an unsigned number, not '$seed'"
[ -z "$jobs" ] || number "$jobs" || fail_usage "--jobs takes a positive number, not '$jobs'"
if [ -n "$logins" ]; then
  [ -f "$logins" ] || fail_usage "--sshloginfile: no file $logins"
  logins="$(cd "$(dirname "$logins")" && pwd)/$(basename "$logins")"
fi
sim="$build/sim/orvanta-sim" pkg="$build/tools/orvanta-pkg/orvanta-pkg" extract="$build/sim/sdcard/sdcard-extract"
clusters="$build/tools/card-clusters/card-clusters"
for tool in "$sim" "$pkg" "$extract" "$clusters"; do [ -x "$tool" ] || fail_usage "no $tool (build first, or give --build DIR)"; done
command -v parallel >/dev/null || { echo "power_cut_campaign: GNU parallel is missing (scripts/setup.sh installs it)" >&2; exit 64; }

[ -n "$out" ] || out="$(mktemp -d "${TMPDIR:-/tmp}/power-cut-campaign.XXXXXX")"
mkdir -p "$out" || exit 64
out="$(cd "$out" && pwd)"
base="$out/base"
rm -rf "$base" && mkdir -p "$base/ref"
cp "$sim" "$extract" "$clusters" "$here/power_cut_job.sh" "$base/"
echo "$share" >"$base/share"
[ "$keep" -eq 1 ] && touch "$base/keep"

# The card with the package staged: the start of every run.
if [ -n "$image" ]; then
  cp --sparse=always "$image" "$base/card.img"
  "$pkg" stage --sd-image "$base/card.img" --package "$package" >"$out/stage.log" 2>&1
else
  cp -r "$card" "$base/card"
  "$pkg" stage --sd "$base/card" --package "$package" >"$out/stage.log" 2>&1
fi || { echo "power_cut_campaign: staging the package failed (see $out/stage.log)" >&2; exit 64; }
if [ -n "$image" ]; then
  sfdisk -d "$base/card.img" 2>/dev/null | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\).*/\1 \2/p' >"$base/parts"
fi
: >>"$base/parts"

# The clean reference.
ref="$(mktemp -d "${TMPDIR:-/tmp}/orvanta-ref.XXXXXX")"
if [ -n "$image" ]; then
  cp --sparse=always "$base/card.img" "$ref/card.img"
  refcard=(--sd-image "$ref/card.img")
else
  cp -r "$base/card" "$ref/card"
  refcard=(--sd "$ref/card")
fi
"$sim" "${refcard[@]}" --flash "$base/ref/flash" --nvm "$ref/nvm" --wireless-dir "$base/ref/wl" --debug --stats \
  --write-log "$out/writes.log" >"$out/reference.out" 2>"$out/reference.err"
ref_status=$?
tail -n 1 "$out/reference.err" >"$base/ref/outcome"
mkdir -p "$base/ref/wl"
if [ -n "$image" ]; then
  "$extract" "$ref/card.img" "$base/ref/files" >/dev/null
else
  cp -r "$ref/card" "$base/ref/files"
fi
rm -rf "$ref"
writes_line="$(grep '^orvanta-sim: stats: writes ' "$out/reference.err" | tail -n 1)"
total="$(sed -n 's/^orvanta-sim: stats: writes \([0-9]*\):.*/\1/p' <<<"$writes_line")"
if [ "$ref_status" -ne 0 ] || [ -z "$total" ]; then
  echo "power_cut_campaign: the clean run does not succeed: $(cat "$base/ref/outcome")" >&2
  exit 1
fi

# Each write's stage: the last one the clean run's console names before it (0: boot).
sed -e 's/\x1b\[[0-9;]*m//g' -e 's/\r$//' "$out/reference.out" |
  sed -n 's/^\([0-9]*\) .*Stage \([0-9]*\), progress [0-9]*$/\1 \2/p' | awk '!seen[$2]++' >"$out/stages.list"
awk -F '\t' 'NR == FNR { split($0, f, " "); at[++n] = f[1] * 1000; st[n] = f[2]; next }
  { s = 0; for (i = 1; i <= n && at[i] <= $3; i++) s = st[i]; print $1, s }' "$out/stages.list" "$out/writes.log" \
  >"$out/write-stages.list"

# The job list: "N" or "N M" per line.
if [ -n "$cuts" ]; then
  tr ',' '\n' <<<"$cuts" | tr ':' ' '
elif [ -n "$sample" ]; then
  # Round robin over the stages, a random write of each not drawn yet.
  awk -v n="$sample" -v seed="$seed" '{ if (!($2 in size)) order[++stages] = $2; w[$2, ++size[$2]] = $1 }
    END { srand(seed); if (n > NR) n = NR
      while (picked < n) for (i = 1; i <= stages && picked < n; i++) { s = order[i]; if (!size[s]) continue
        k = int(rand() * size[s]) + 1; seen[w[s, k]] = 1; picked++; w[s, k] = w[s, size[s]]; size[s]-- }
      for (k = 1; k <= NR; k++) if (k in seen) print k }' "$out/write-stages.list"
else
  awk -v k="${every:-1}" -v total="$total" 'BEGIN { for (i = 1; i <= total; i += k) print i; if ((total - 1) % k) print total }'
fi >"$out/jobs.list"
if [ "$second" -eq 1 ]; then
  awk -v total="$total" -v seed="$seed" 'BEGIN { srand(seed + 7919) } NF == 1 { $2 = int(rand() * total) + 1 } { print }' \
    "$out/jobs.list" >"$out/jobs.tmp" && mv "$out/jobs.tmp" "$out/jobs.list"
fi
count="$(wc -l <"$out/jobs.list")"

# Every job reads the same base: the simulator, the staged card and the reference. On other
# machines it travels as one archive, unpacked once per machine.
id="orvanta-campaign-$(basename "$out")-$$"
parallel_args=(--keep-order --colsep ' ')
if [ -n "$logins" ]; then
  tar -C "$base" -cSf "$out/$id.tar" .
  job="d=$id; mkdir -p \$d && { flock 9; [ -e \$d/.ready ] || { tar -xSf $id.tar -C \$d && touch \$d/.ready; }; } 9>\$d.lock && bash \$d/power_cut_job.sh \$d"
  parallel_args+=(--sshloginfile "$logins" --basefile "$id.tar" --cleanup)
  [ -n "$jobs" ] && parallel_args+=(--jobs "$jobs")
  cd "$out" || exit 1
else
  job="bash $(printf '%q' "$base/power_cut_job.sh") $(printf '%q' "$base")"
  parallel_args+=(--jobs "${jobs:-100%}")
fi
start_s=$(date +%s.%N)
parallel "${parallel_args[@]}" "$job {1} {2}" :::: "$out/jobs.list" >"$out/rows.tsv" 2>"$out/parallel.err"
parallel_status=$?
{
  printf 'cut\tstage\tkind\tfirst run\tsecond cut\tsecond run\tfsck\tresult\n'
  awk -F '\t' -v OFS='\t' 'NR == FNR { split($0, f, " "); stage[f[1]] = f[2]; next }
    { $1 = $1 OFS ($1 in stage ? stage[$1] : "-"); print }' "$out/write-stages.list" "$out/rows.tsv"
} >"$out/cuts.tsv"
rm -f "$out/rows.tsv"
elapsed=$(awk -v a="$start_s" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
if [ -n "$logins" ]; then
  parallel --nonall --sshloginfile "$logins" "rm -rf $id $id.lock $id.tar" >/dev/null 2>&1
  rm -f "$out/$id.tar"
fi

# The summary: counts, then each kind of failure with the command that reproduces one of its cuts.
reproduce() {  # CUT [M]
  local a skip=0 line="scripts/power_cut_campaign.sh"
  for a in "${args[@]}"; do
    if [ "$skip" -eq 1 ]; then skip=0; continue; fi
    case "$a" in
      --every | --sample | --cuts | --jobs | --sshloginfile | --out) skip=1; continue ;;
      --second-cut | --keep-failures) continue ;;
    esac
    line+=" $(printf '%q' "$a")"
  done
  echo "$line --cuts $1${2:+:$2} --keep-failures"
}
{
  echo "package: $package"
  echo "card: ${card:-$image}"
  echo "reference: $(cat "$base/ref/outcome")"
  echo "${writes_line#orvanta-sim: stats: }"
  echo "cut points: $count of $total writes ($elapsed s wall)"
  rows="$(($(wc -l <"$out/cuts.tsv") - 1))"
  if [ "$rows" -ne "$count" ] || { [ "$parallel_status" -ne 0 ] && [ "$rows" -eq 0 ]; }; then
    echo "failure: jobs without a result: $((count - rows)) (GNU parallel exit $parallel_status: $(head -n 1 "$out/parallel.err"))"
  fi
  awk -F '\t' 'NR > 1 { n++; if ($8 == "clean") c++; else if ($8 == "lost-clusters") l++; else d++ }
    END { printf "clean reruns: %d\nlost clusters only: %d\ndefects: %d\n", c, l, d }' "$out/cuts.tsv"
  [ -n "$image" ] && awk -F '\t' 'NR > 1 { v[$7]++ } END { printf "fsck:"; for (k in v) printf " %s %d", k, v[k]; print "" }' "$out/cuts.tsv"
  awk -F '\t' 'NR > 1 { c[$2]++; if ($8 == "clean" || $8 == "lost-clusters") k[$2]++ }
    END { printf "by stage (reran/cuts):"; for (s = 0; s <= 13; s++) if (s in c) printf " %d: %d/%d", s, k[s], c[s]; print "" }' \
    "$out/cuts.tsv"
  awk -F '\t' 'NR > 1 && $8 ~ /^defect/ { sub(/^defect: /, "", $8); n = split($8, f, ";")
      for (i = 1; i <= n; i++) { k = f[i]; sub(/ \(.*$/, "", k)
        if (!(k in first)) { first[k] = $1 "\t" $5; order[++kinds] = k } count[k]++ } }
    END { for (i = 1; i <= kinds; i++) print order[i] "\t" count[order[i]] "\t" first[order[i]] }' "$out/cuts.tsv" |
    while IFS=$'\t' read -r what n cut m; do
      [ "$m" = - ] && m=""
      echo "failure: $what: $n cuts, e.g. $(reproduce "$cut" "$m")"
    done
} >"$out/summary.txt"
cat "$out/summary.txt"
echo "table: $out/cuts.tsv"
! grep -q -e $'\tdefect' -e '^failure: jobs without a result' "$out/summary.txt" "$out/cuts.tsv"
