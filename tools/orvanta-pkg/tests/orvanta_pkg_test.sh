#!/usr/bin/env bash
# orvanta-pkg from the command line.
#   orvanta_pkg_test.sh cli TOOL TARGET    subcommands, argument errors, atomicity
#   orvanta_pkg_test.sh interop TOOL       our files against dfu-util's dfu-suffix and dfuse-pack
set -u
mode="$1"
pkg="$(realpath "$2")"
hw_target="${3:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
passed=0
failed=0
ok() {  # name, then a command that must succeed
  local name="$1"
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name"; fi
}
# Little-endian unsigned integer of WIDTH bytes at OFFSET.
le() { od -A n -t u"$3" -j "$2" -N "$3" --endian=little "$1" | tr -d ' '; }
# CRC-32 of a file, from the trailer of its gzip stream.
crc32() { gzip -c <"$1" | tail -c 8 | od -A n -t u4 -N 4 --endian=little | tr -d ' '; }
not() { ! "$@"; }
# Writes a little-endian 32-bit VALUE at OFFSET of FILE.
put_le32() {
  local v=$3
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
json_has() { tr -d ' \n\t' <"$1" | grep -qF "$2"; }
# Lists every path below a folder (empty when the folder is gone).
tree() { [ -e "$1" ] && find "$1" | sort; }
# N pseudo-random bytes, the same for the same SEED.
random_bytes() { LC_ALL=C awk -v n="$1" -v s="$2" 'BEGIN { srand(s); for (i = 0; i < n; i++) printf "%c", int(rand() * 256) }'; }

random_bytes 20000 1 >a.bin
random_bytes 1000 2 >b.bin
: >empty.bin
printf 'updater image' >updater.bin
printf 'radio' >radio.bin
printf 'wireless' >wireless.bin
mkdir -p ressrc/images && printf 'logo' >ressrc/images/logo.bin
"$pkg" resources --out res.tar ressrc

cli_dfu() {
  "$pkg" dfu --out out/fw.dfu a.bin@0x08000000 b.bin@134283264 empty.bin@0x08100000
  ok "dfu writes its file (creating the folder)" test -f out/fw.dfu
  local f=out/fw.dfu size=$((11 + 274 + 3 * 8 + 20000 + 1000 + 16))
  ok "dfu file size" [ "$(stat -c %s $f)" -eq $size ]
  ok "prefix signature, version" [ "$(head -c 6 $f | od -A n -t x1 | tr -d ' ')" = "446675536501" ]
  ok "prefix image size excludes the suffix" [ "$(le $f 6 4)" -eq $((size - 16)) ]
  ok "one target" [ "$(le $f 10 1)" -eq 1 ]
  ok "target size counts element headers and data" [ "$(le $f $((11 + 266)) 4)" -eq $((3 * 8 + 21000)) ]
  ok "three elements" [ "$(le $f $((11 + 270)) 4)" -eq 3 ]
  local e=$((11 + 274))
  ok "first element header" [ "$(le $f $e 4) $(le $f $((e + 4)) 4)" = "134217728 20000" ]
  ok "first element data" cmp -s a.bin <(tail -c +$((e + 9)) $f | head -c 20000)
  e=$((e + 8 + 20000))
  ok "second element, decimal address" [ "$(le $f $e 4) $(le $f $((e + 4)) 4)" = "134283264 1000" ]
  e=$((e + 8 + 1000))
  ok "empty element" [ "$(le $f $e 4) $(le $f $((e + 4)) 4)" = "135266304 0" ]
  local s=$((size - 16))
  ok "default identity and DfuSe version" \
    [ "$(le $f $s 2) $(le $f $((s + 2)) 2) $(le $f $((s + 4)) 2) $(le $f $((s + 6)) 2)" = "65535 57105 1155 282" ]
  ok "suffix signature and length" [ "$(tail -c 8 $f | head -c 4 | od -A n -t x1 | tr -d ' ')" = "55464410" ]
  # The stored value is the CRC register without its final inversion.
  ok "suffix CRC" [ "$(le $f $((s + 12)) 4)" -eq $((0xFFFFFFFF ^ $(head -c $((size - 4)) $f | gzip -c | tail -c 8 | od -A n -t u4 -N 4 --endian=little))) ]

  "$pkg" dfu --out=ids.dfu --vid 0x1234 --pid=0xABCD --device 7 a.bin@0
  s=$(($(stat -c %s ids.dfu) - 16))
  ok "--vid/--pid/--device" [ "$(le ids.dfu $s 2) $(le ids.dfu $((s + 2)) 2) $(le ids.dfu $((s + 4)) 2)" = "7 43981 4660" ]

  cp out/fw.dfu before.dfu
  "$pkg" dfu --out out/fw.dfu b.bin@0x08000000
  ok "dfu replaces an existing file" [ "$(stat -c %s out/fw.dfu)" -eq $((11 + 274 + 8 + 1000 + 16)) ]
}

cli_resources() {
  mkdir -p src/apps_assets/updater/images
  printf 'image' >src/apps_assets/updater/images/a.bin
  printf 'top' >src/top.txt
  "$pkg" resources --out res/plain.tar src
  ok "resources: Manifest first, then folders before their contents" \
    [ "$(tar -tf res/plain.tar | tr '\n' ' ')" = "Manifest apps_assets/ apps_assets/updater/ apps_assets/updater/images/ apps_assets/updater/images/a.bin top.txt " ]
  mkdir unpacked && tar -xf res/plain.tar -C unpacked
  ok "resources: the files come back unchanged" diff -r src unpacked -x Manifest
  ok "resources: the manifest lists a file with its digest and size" \
    grep -qx "F:$(md5sum <src/top.txt | cut -c1-32):3:top.txt" unpacked/Manifest
  "$pkg" resources --out res/packed.bin --compress 10,5 src
  ok "resources --compress: header with the exponents" [ "$(head -c 7 res/packed.bin | od -A n -t u1 | tr -s ' ')" = " 72 83 68 83 1 10 5" ]
}

cli_build() {
  "$pkg" build --out pkgs/full --stage updater.bin --dfu out/fw.dfu --radio-stack radio.bin \
    --wireless-firmware wireless.bin --resources res.tar --name "Spring release"
  local m=pkgs/full/manifest.json
  ok "build writes the manifest" test -f $m
  ok "manifest: version 1" json_has $m '"version":1,'
  ok "manifest: the build's own target by default" json_has $m "\"target\":$hw_target,"
  ok "manifest: updater image CRC" json_has $m "\"updater_stage_crc32\":$(crc32 updater.bin),"
  for pair in updater_stage:updater.bin updater_dfu:fw.dfu updater_sil_radio_fw:radio.bin \
    updater_sil_fw:wireless.bin updater_resources:res.tar; do
    ok "manifest: ${pair%%:*}" json_has $m "\"${pair%%:*}\":\"${pair#*:}\""
    ok "copy of ${pair#*:}" cmp -s "pkgs/full/${pair#*:}" "$( [ "${pair#*:}" = fw.dfu ] && echo out/fw.dfu || echo "${pair#*:}")"
  done
  ok "manifest: name" json_has $m '"update_name":"Springrelease"'
  ok "package holds exactly its files" [ "$(ls pkgs/full | tr '\n' ' ')" = "fw.dfu manifest.json radio.bin res.tar updater.bin wireless.bin " ]

  # A CRC with the top bit set must stay a plain unsigned decimal.
  printf '\x00\x00\x00\x01' >high.bin
  "$pkg" build --out pkgs/minimal --stage high.bin --target 0xFF
  m=pkgs/minimal/manifest.json
  ok "CRC above 2^31 as a plain number" json_has $m "\"updater_stage_crc32\":$(crc32 high.bin),"
  ok "--target" json_has $m '"target":255,'
  ok "only the named files" not grep -qE 'updater_(dfu|sil|resources)|update_name' $m

  "$pkg" build --out pkgs/minimal --stage updater.bin --target 3
  ok "build replaces an earlier package" json_has pkgs/minimal/manifest.json '"target":3,'
  ok "replaced package keeps no old files" [ "$(ls pkgs/minimal | tr '\n' ' ')" = "manifest.json updater.bin " ]
}

cli_stage() {
  "$pkg" stage --sd card --package pkgs/full
  ok "stage copies the package" diff -r pkgs/full card/ext/update/full
  ok "pointer file without line end" [ "$(od -A n -c card/ext/.sys_update.txt | tr -d ' \n')" = "/ext/update/full/manifest.json" ]
  local s=card/ext/.update_session.json
  for key in u5_firmware 917_firmware 917_radio_stack resources; do
    ok "session flag $key on" json_has $s "\"do_update_$key\":true"
  done
  local option key
  for pair in firmware:u5_firmware wireless-firmware:917_firmware radio-stack:917_radio_stack resources:resources; do
    option=${pair%%:*}
    "$pkg" stage --sd card --package pkgs/full --no-$option
    for key in u5_firmware 917_firmware 917_radio_stack resources; do
      if [ "$key" = "${pair#*:}" ]; then want=false; else want=true; fi
      ok "--no-$option: $key $want" json_has $s "\"do_update_$key\":$want"
    done
  done
  "$pkg" stage --sd card --package pkgs/minimal/
  ok "a second package goes beside the first" [ -f card/ext/update/minimal/updater.bin ] && [ -f card/ext/update/full/fw.dfu ]
  ok "pointer names the last staged package" [ "$(cat card/ext/.sys_update.txt)" = "/ext/update/minimal/manifest.json" ]
  ok "no temporary files left on the card" [ -z "$(find card -name '.*.tmp-*' -o -name '.*.old-*')" ]
}

cli_errors() {
  # command line | expected status
  local cases=(
    "|64"
    "bogus|64"
    "dfu a.bin@0|64"
    "dfu --out x.dfu|64"
    "dfu --out x.dfu a.bin|64"
    "dfu --out x.dfu a.bin@|64"
    "dfu --out x.dfu a.bin@0x|64"
    "dfu --out x.dfu a.bin@0x100000000|64"
    "dfu --out x.dfu a.bin@-1|64"
    "dfu --out x.dfu a.bin@12ab|64"
    "dfu --out x.dfu --vid 0x10000 a.bin@0|64"
    "dfu --out x.dfu --vid|64"
    "dfu --out x.dfu --out y.dfu a.bin@0|64"
    "dfu --out x.dfu --bogus a.bin@0|64"
    "dfu --out x.dfu a.bin@0xFFFFF000|64"
    "dfu --out x.dfu missing.bin@0|66"
    "dfu --out x.dfu out@0|66"
    "dfu --out out a.bin@0|73"
    "resources --out x src extra|64"
    "resources src|64"
    "resources --out x|64"
    "resources --out x --compress 11 src|64"
    "resources --out x --compress 3,4 src|64"
    "resources --out x --compress 11,x src|64"
    "resources --out x missing|66"
    "resources --out x a.bin|66"
    "build --stage updater.bin|64"
    "build --out x|64"
    "build --out x --stage updater.bin --target 256|64"
    "build --out x --stage updater.bin extra|64"
    "build --out x --stage missing.bin|66"
    "build --out x --stage updater.bin --dfu missing.dfu|66"
    "build --out x --stage updater.bin --resources updater.bin|64"
    "build --out x --stage updater.bin --resources res/packed.bin|64"
    "build --out x --stage updater.bin --dfu pkgs/full/manifest.json|64"
    "build --out out --stage updater.bin|73"
    "build --out a.bin --stage updater.bin|73"
    "stage --package pkgs/full|64"
    "stage --sd x|64"
    "stage --sd x --package pkgs/full --no-bogus|64"
    "stage --sd x --package missing|66"
    "stage --sd x --package out|66"
  )
  local entry args want status
  for entry in "${cases[@]}"; do
    args="${entry%|*}"
    want="${entry##*|}"
    # shellcheck disable=SC2086
    "$pkg" $args >stdout 2>stderr
    status=$?
    ok "'$args' exits $want (got $status)" [ "$status" -eq "$want" ]
    ok "'$args' explains itself in one line" [ "$(wc -l <stderr)" -eq 1 ] && grep -q '^orvanta-pkg: ' stderr
    ok "'$args' writes nothing" [ ! -e x ] && [ ! -e x.dfu ] && [ ! -e y.dfu ] && [ ! -s stdout ]
  done
  ok "--help" "$pkg" --help >/dev/null
}

cli_atomicity() {
  # Writes beyond the file-size limit fail with EFBIG part way through.
  limited() { (trap '' XFSZ; ulimit -f 16; "$pkg" "$@") 2>stderr; }
  random_bytes 100000 3 >big.bin

  ! limited dfu --out new/deep/fw.dfu big.bin@0
  ok "failed dfu: one line" [ "$(wc -l <stderr)" -eq 1 ]
  ok "failed dfu leaves no folders" [ ! -e new ]
  cp out/fw.dfu keep.dfu
  ! limited dfu --out out/fw.dfu big.bin@0
  ok "failed dfu keeps the old file" cmp -s keep.dfu out/fw.dfu
  ok "failed dfu leaves no temporary file" [ "$(ls -A out)" = "fw.dfu" ]

  mkdir -p bigsrc && cp big.bin bigsrc/
  ! limited resources --out new/deep/res.tar bigsrc
  ok "failed resources leaves no folders" [ ! -e new ]

  ! limited build --out new/deep/pkg --stage updater.bin --resources big.bin
  ok "failed build leaves no folders" [ ! -e new ]
  tree pkgs >before
  ! limited build --out pkgs/full --stage updater.bin --resources big.bin
  tree pkgs >after
  ok "failed build keeps the earlier package whole" cmp -s before after
  ok "  ...with its contents" cmp -s pkgs/full/res.tar res.tar

  mkdir -p pkgs/big && cp pkgs/minimal/* pkgs/big/ && cp big.bin pkgs/big/
  ! limited stage --sd newcard --package pkgs/big
  ok "failed stage on a new card leaves no card" [ ! -e newcard ]
  tree card >before
  ! limited stage --sd card --package pkgs/big
  tree card >after
  ok "failed stage leaves the card as it was" cmp -s before after
  ok "  ...pointer unchanged" [ "$(cat card/ext/.sys_update.txt)" = "/ext/update/minimal/manifest.json" ]
  # The same package staged again over itself is replaced only when the copy succeeds.
  "$pkg" stage --sd card --package pkgs/minimal
  cp big.bin pkgs/minimal/
  tree card >before
  ! limited stage --sd card --package pkgs/minimal
  tree card >after
  ok "failed restage keeps the staged copy" cmp -s before after
  rm pkgs/minimal/big.bin
}

cli_check() {
  # A package the device takes whole, and one that shows the device's warning for an element
  # outside the flash (skipped, the package stays valid).
  "$pkg" check pkgs/full >out.txt
  ok "check accepts a full package" [ $? -eq 0 ]
  ok "check names the package and its parts" \
    grep -qx 'pkgs/full: valid: "Spring release" for hardware target '"$hw_target"': firmware, radio stack, wireless firmware, resources' out.txt
  "$pkg" dfu --out outside.dfu b.bin@0x08000000 b.bin@0x08400000
  "$pkg" build --out pkgs/outside --stage updater.bin --dfu outside.dfu
  mkdir private-tmp
  TMPDIR="$work/private-tmp" "$pkg" check pkgs/outside >out.txt
  ok "an element beyond the flash is skipped, not refused" [ $? -eq 0 ]
  ok "  ...with the device's warning, once" [ "$(grep -c 'failed for element at 0x08400000' out.txt)" -eq 1 ]
  ok "check leaves no card behind" [ -z "$(ls -A private-tmp)" ]

  # Damaged packages: make the package, then the line the conclusion must hold.
  "$pkg" dfu --out misaligned.dfu b.bin@0x08000100
  "$pkg" dfu --out device0.dfu --device 0 b.bin@0x08000000
  head -c -1 out/fw.dfu >damaged.dfu && printf '\x00' >>damaged.dfu
  local cases=(
    "build --out pkgs/bad --stage updater.bin --target 3|Target mismatch: manifest for '3'"
    "build --out pkgs/bad --stage updater.bin --dfu misaligned.dfu|invalid: Flash write error #[3-0]"
    "build --out pkgs/bad --stage updater.bin --dfu device0.dfu|note: the DFU file's CRC is right"
    "build --out pkgs/bad --stage updater.bin --dfu damaged.dfu|note: the DFU file's CRC is wrong"
  )
  local entry
  for entry in "${cases[@]}"; do
    rm -rf pkgs/bad
    # shellcheck disable=SC2086
    "$pkg" ${entry%|*} 2>/dev/null
    [ -d pkgs/bad ] || continue
    "$pkg" check pkgs/bad >out.txt
    ok "check refuses '${entry%|*}'" [ $? -eq 1 ]
    ok "  ...saying '${entry#*|}'" grep -qF "${entry#*|}" out.txt
  done

  # Packages changed after building.
  edit_case() {  # name, expected text, then a command run inside the package
    local name="$1" want="$2"
    shift 2
    rm -rf pkgs/bad && cp -r pkgs/full pkgs/bad && (cd pkgs/bad && "$@")
    "$pkg" check pkgs/bad >out.txt
    ok "check refuses $name" [ $? -eq 1 ]
    ok "  ...saying '$want'" grep -qF "$want" out.txt
  }
  edit_case "a changed updater image" "updater.bin CRC mismatch: expected" sh -c 'printf x >>updater.bin'
  edit_case "manifest version 2" "Manifest version mismatch: expected 1, got 2" sed -i 's/"version":\t1/"version":\t2/' manifest.json
  edit_case "a manifest that is no JSON" "Failed to read manifest" sh -c 'printf "{" >manifest.json'
  edit_case "a missing DFU file" "invalid: No DFU file #[1-60]" rm fw.dfu
  edit_case "a missing wireless firmware" "invalid: No Radio file #[1-70]" rm wireless.bin
  edit_case "a missing resource archive" "invalid: No Radio file #[1-80]" rm res.tar

  # What the device would take but not install whole: the wireless images must hold something, the
  # resource archive must be a plain tar of safe names with a Manifest at its root.
  "$pkg" build --out x --stage updater.bin --resources res/packed.bin 2>stderr
  ok "build refuses a compressed resource archive in one line" grep -qx \
    "orvanta-pkg: resource archive 'res/packed.bin' is heatshrink-compressed; the device installs plain tar archives only" stderr
  mkdir -p evil/in && printf 'V:0\n' >evil/in/Manifest && printf 'up' >evil/up.txt
  (cd evil/in && tar -cPf ../../evil.tar Manifest ../up.txt)
  (cd ressrc && tar --format=ustar -cf ../nomanifest.tar images)
  (cd ressrc && "$pkg" resources --out ../nested.tar . && mkdir -p ../nest/deep && tar -xf ../nested.tar -C ../nest/deep &&
    cd ../nest && tar --format=ustar -cf ../deepmanifest.tar deep)
  edit_case "an empty radio stack" "invalid: the radio stack image '/ext/update/bad/radio.bin' is empty" \
    sh -c ': >radio.bin'
  edit_case "an empty wireless firmware" "invalid: the wireless firmware image '/ext/update/bad/wireless.bin' is empty" \
    sh -c ': >wireless.bin'
  edit_case "a compressed resource archive" "note: the resource archive is heatshrink-compressed" \
    cp ../../res/packed.bin res.tar
  edit_case "an archive with a '..' name" '"../up.txt": outside the destination' cp ../../evil.tar res.tar
  edit_case "an archive without a Manifest" "invalid: the resource archive holds no Manifest at its root" \
    cp ../../nomanifest.tar res.tar
  edit_case "an archive with its Manifest in a folder" "invalid: the resource archive holds no Manifest at its root" \
    cp ../../deepmanifest.tar res.tar

  # A DFU whose elements hold no bytes passes, with a warning.
  "$pkg" dfu --out nothing.dfu empty.bin@0x08000000
  "$pkg" build --out pkgs/nothing --stage updater.bin --dfu nothing.dfu
  "$pkg" check pkgs/nothing >out.txt
  ok "check accepts a DFU that writes nothing" [ $? -eq 0 ]
  ok "  ...with a warning" grep -qx '  warning: the DFU file writes nothing to the flash' out.txt
  "$pkg" check pkgs/full >out.txt
  ok "  ...which a DFU that writes does not get" not grep -q 'warning:' out.txt

  "$pkg" check pkgs >/dev/null 2>stderr
  ok "check of a folder without manifest is an input error" [ $? -eq 66 ] && [ "$(wc -l <stderr)" -eq 1 ]
}

interop_dfu() {
  "$pkg" dfu --out two.dfu a.bin@0x08000000 b.bin@0x08010000
  "$pkg" dfu --out ids.dfu --vid 0x1209 --pid 0x0001 --device 0x0100 b.bin@0x08000000
  local f
  for f in two.dfu ids.dfu; do
    ok "dfu-suffix --check accepts $f" dfu-suffix --check $f >"$f.suffix" 2>&1
  done
  ok "dfu-suffix reads the default identity" grep -Pzq 'BCD device:\s+0xFFFF\nProduct ID:\s+0xDF11\nVendor ID:\s+0x0483\nBCD DFU:\s+0x011A' two.dfu.suffix
  ok "dfu-suffix reads the given identity" grep -Pzq 'BCD device:\s+0x0100\nProduct ID:\s+0x0001\nVendor ID:\s+0x1209' ids.dfu.suffix
  # dfuse-pack unpacks our target and elements.
  mkdir dump && (cd dump && dfuse-pack -d ../two.dfu >../two.dump)
  ok "dfuse-pack lists both elements" grep -q 'address: 0x08010000, size: 1000' two.dump
  ok "dfuse-pack dumps element 0" cmp -s a.bin two.dfu.target0.image0.bin
  ok "dfuse-pack dumps element 1" cmp -s b.bin two.dfu.target0.image1.bin
}

# A DfuSe file of dfuse-pack with the device's identity put in by dfu-suffix.
interop_check() {
  printf 'updater image' >updater.bin
  peer_dfu() {  # output, device id, whether to make the prefix size exclude the suffix
    dfuse-pack -b 0x08000000:a.bin "$1" >/dev/null
    dfu-suffix -D "$1" >/dev/null
    [ "$3" = fix ] && put_le32 "$1" 6 "$(stat -c %s "$1")"
    dfu-suffix -v 0x0483 -p 0xdf11 -d "$2" -S 0x011a -a "$1" >/dev/null
  }
  local name device prefix want status
  # dfuse-pack's prefix counts the suffix in the image size, which the device refuses.
  for entry in "as-packed 0xffff keep 1" "prefix-fixed 0xffff fix 0" "device-0 0x0000 fix 1"; do
    read -r name device prefix want <<<"$entry"
    peer_dfu "$name.dfu" "$device" "$prefix"
    "$pkg" build --out "pkgs/$name" --stage updater.bin --dfu "$name.dfu"
    "$pkg" check "pkgs/$name" >"$name.out"
    status=$?
    ok "check of the dfuse-pack file '$name' exits $want (got $status)" [ "$status" -eq "$want" ]
  done
  ok "the accepted file installs firmware" grep -q 'valid: for hardware target [0-9]*: firmware$' prefix-fixed.out
}

case "$mode" in
cli)
  cli_dfu
  cli_resources
  cli_build
  cli_stage
  cli_errors
  cli_atomicity
  cli_check
  ;;
interop)
  interop_dfu
  interop_check
  ;;
*)
  echo "unknown mode $mode"
  exit 2
  ;;
esac
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
