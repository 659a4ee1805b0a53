#!/usr/bin/env bash
# A bounded fuzz run of one target: run.sh FUZZER NAME SECONDS. It starts from the seed corpus and the
# kept regression inputs, adds what it finds to a work corpus of its own (QM_FUZZ_WORK, default
# ./fuzz-work/NAME; the repository's corpus is never written) and fails on any crash, leak, hang
# (10 s for one input) or sanitizer report, naming the input to keep as a regression case.
set -uo pipefail
fuzzer=$1 name=$2 seconds=$3
here=$(cd "$(dirname "$0")" && pwd)
work=${QM_FUZZ_WORK:-$PWD/fuzz-work}/$name
mkdir -p "$work/corpus" "$work/artifacts"
args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
      -artifact_prefix="$work/artifacts/")
[[ -f $here/dict/$name.dict ]] && args+=(-dict="$here/dict/$name.dict")
dirs=("$work/corpus" "$here/corpus/$name")
[[ -d $here/regressions/$name ]] && dirs+=("$here/regressions/$name")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$fuzzer" "${args[@]}" "${dirs[@]}"
rc=$?
if [[ $rc -ne 0 ]]; then
  for f in "$work"/artifacts/*; do
    [[ -f $f ]] || continue
    echo "$name failed on $f; keep it as a regression case:"
    echo "  mkdir -p $here/regressions/$name && cp $f $here/regressions/$name/"
  done
fi
exit $rc
