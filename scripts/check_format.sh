#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Checks that every C++ source in the tree follows .clang-format and opens
# with its SPDX line (GPL-2.0-or-later; 0BSD for what PSX programs build
# into themselves: the console header and its example, share/cartlink/). Lists the files that do not and exits 1.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files -- '*.cpp' '*.h' '*.c' | grep -v '/corpus/')
status=0

unformatted=$(clang-format --dry-run "${sources[@]}" 2>&1 | grep -o '^[^:]*:[0-9]*:[0-9]*: warning' | cut -d: -f1 | sort -u || true)
if [ -n "$unformatted" ]; then
  echo "Not formatted as .clang-format says (clang-format -i FILE mends them):" >&2
  printf '  %s\n' $unformatted >&2
  status=1
fi

mapfile -t licensed < <(git ls-files -- '*.cpp' '*.h' '*.c' '*.py' '*.sh' 'CMakeLists.txt' '*.cmake' | grep -v '/corpus/')
missing=()
for f in "${licensed[@]}"; do
  # The one exception: what PSX programs build into themselves (the console
  # header) is 0BSD, so that programs under any licence may include it.
  licence=GPL-2.0-or-later
  case $f in share/cartlink/*.h | share/cartlink/examples/*.c) licence=0BSD ;; esac
  head -n 5 "$f" | grep -q "SPDX-License-Identifier: $licence" || missing+=("$f ($licence)")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "No SPDX-License-Identifier line in the first five lines:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  status=1
fi
[ $status -eq 0 ] && echo "format and licence lines: ${#sources[@]} sources checked, all in order"
exit $status
