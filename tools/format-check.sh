#!/usr/bin/env bash
# Fails when a C++ source of the project does not follow .clang-format, naming each such file and the
# command that formats it. tools/format.sh formats them all.
set -uo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' 'tools/*.h' \
                                  'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
bad=()
for f in "${files[@]}"; do
  clang-format-14 --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [[ ${#bad[@]} -gt 0 ]]; then
  for f in "${bad[@]}"; do echo "not formatted: $f  (fix: clang-format-14 -i $f)"; done
  echo "${#bad[@]} file(s) do not follow .clang-format; 'bash tools/format.sh' formats every source."
  exit 1
fi
echo "format: ${#files[@]} sources follow .clang-format"
