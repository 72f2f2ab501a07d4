# Shared by the shell-driven tests: a scratch folder removed at exit, check counting and the
# closing line, and console text without colour sequences and carriage returns.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() {  # name, condition result
  if [ "$2" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $1"; fi
}
ok() { [ "$@" ] && echo 0 || echo 1; }
# random_bytes N SEED: N pseudo-random bytes, the same for the same seed, so that every run of a
# test sees the same data.
random_bytes() { LC_ALL=C awk -v n="$1" -v s="$2" 'BEGIN { srand(s); for (i = 0; i < n; i++) printf "%c", int(rand() * 256) }'; }
plain() { sed -e 's/\x1b\[[0-9;]*m//g' -e 's/\r$//' "$1"; }
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
