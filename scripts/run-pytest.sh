#!/usr/bin/env bash
# Usage: run-pytest.sh PYTHON [pytest args...]
# Runs the pytest suite under PYTHON from the repository root. An empty
# suite (pytest's exit code 5) is reported and counts as a pass; any other
# non-zero exit fails.
set -uo pipefail

python=$1; shift
cd "$(dirname "$0")/.."

"$python" -m pytest "$@"
rc=$?
if [[ $rc -eq 5 ]]; then
  echo "run-pytest: no tests collected under $python; not a failure"
  exit 0
fi
exit $rc
