#!/usr/bin/env bash
# orvanta-sim from the outside: start-up lines, debug level, determinism, usage errors.
set -u
sim="$1"
. "$(dirname "$0")/../support/check.sh"

"$sim" --sd "$work/card" >"$work/out1" 2>"$work/err1"; status=$?
check "run without a package exits 1" $([ $status -eq 1 ] && echo 0 || echo 1)
check "outcome names the failure" $([ "$(tail -n 1 "$work/err1")" = "orvanta-sim: update failed: Wrong Updater HW #[1-13]" ] && echo 0 || echo 1)
plain "$work/out1" >"$work/plain1"
expected="$work/expected"
cat >"$expected" <<'LINES'
[I][Orvanta] 
	Firmware version:	unknown (RAM)
[I][Orvanta] Boot mode 0
[I][SvcStartup] Starting 6 services
[I][Power] Configuring interrupt source
[I][Power] Initializing charger
[I][bq25798] ret: 1 pn: 3 rev: 1
[I][Power] Charger is ready
[I][Power] Battery is present
[I][Power] Running event loop
[I][Orvanta] Startup complete
[I][FrontDisplaySrv] Front Display Service started
[I][UpdExecWorker] Stage 1, progress 0
[I][UpdExecWorker] Stage 1, progress 0
[E][Updater] Ptr open failed: /ext/.sys_update.txt, Err: file/dir not exist
[I][UpdExecWorker] Stage 13, progress 0
LINES
# (The bare card has no pictures for the screens: the library's warnings about them are left out.)
sed -E 's/^[0-9]+ //' "$work/plain1" | grep -E '^\[|Firmware version' | grep -v '^\[W\]\[Gui\]' >"$work/got"
diff -u "$expected" "$work/got" >/dev/null; check "start-up lines in order" $?
grep -q $'^0 \x1b\\[0;32m\\[I\\]\\[Orvanta\\] \x1b\\[0m\r$' "$work/out1"; check "log line format" $?
check "card folders created" $([ -d "$work/card/bkp" ] && [ -d "$work/card/ext" ] && echo 0 || echo 1)
[ -z "$(grep -c '\[D\]' "$work/plain1" | grep -v '^0$')" ]; check "no debug lines by default" $?

"$sim" --sd "$work/card" >"$work/out2" 2>/dev/null
cmp -s "$work/out1" "$work/out2"; check "two runs print identical bytes" $?

"$sim" --sd "$work/card" --debug >"$work/out3" 2>/dev/null
n=$(plain "$work/out3" | grep -c '\[D\]\[SvcStartup\] Starting service ')
check "debug shows six per-service lines" $([ "$n" -eq 6 ] && echo 0 || echo 1)

"$sim" --sd "$work/card" --nvm "$work/nvm" --debug >/dev/null 2>&1
"$sim" --sd "$work/card" --nvm "$work/nvm" >"$work/out4" 2>/dev/null
n=$(plain "$work/out4" | grep -c '\[D\]\[SvcStartup\]')
check "debug flag kept in the NVM file" $([ "$n" -eq 6 ] && echo 0 || echo 1)

for args in "" "--bogus" "--sd" "--sd $work/c --max-time -1" "--sd $work/c --max-time abc" \
            "--sd $work/c --wireless-fault nak@" "--sd $work/c --wireless-fault silent,loud"; do
  # shellcheck disable=SC2086
  "$sim" $args >/dev/null 2>"$work/usage"; status=$?
  check "usage error for '$args'" $([ $status -eq 64 ] && grep -q '^usage: orvanta-sim' "$work/usage" && echo 0 || echo 1)
done
"$sim" --help >/dev/null; check "--help exits 0" $?

finish
