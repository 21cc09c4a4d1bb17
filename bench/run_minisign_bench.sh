#!/usr/bin/env bash
# Times the shell's minisign verification of a 100 MiB file next to `minisign -V` on the
# same file and signature, and prints the medians and their ratio. The file, a key pair of
# its own (no password) and a signature whose trusted comment names a version are made in
# a private temporary folder and removed afterwards.
#
# Usage: bench/run_minisign_bench.sh BENCH_BINARY [RUNS]   (RUNS: 7 when not given, at least 5)
set -euo pipefail

binary="${1:?usage: run_minisign_bench.sh BENCH_BINARY [RUNS]}"
runs="${2:-7}"
size_mib=100
version=1.0.0

if ! command -v minisign >/dev/null 2>&1; then
    echo "run_minisign_bench: minisign is needed (apt-get install minisign)" >&2
    exit 1
fi
if [ "$runs" -lt 5 ]; then
    echo "run_minisign_bench: at least 5 runs, for a median worth reading" >&2
    exit 2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/velmorin-minisign-bench-XXXXXX")"
chmod 700 "$work"
trap 'rm -rf "$work"' EXIT

head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/file.bin"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" </dev/null >/dev/null
# The default signature, as a release is signed: Ed25519 over the BLAKE2b-512 hash.
minisign -S -s "$work/key.sec" -m "$work/file.bin" -x "$work/file.bin.minisig" \
    -t "$(printf 'timestamp:1\tfile:file.bin\tversion:%s' "$version")" </dev/null >/dev/null

"$binary" "$work/key.pub" "$work/file.bin" "$work/file.bin.minisig" "$version" "$runs"
