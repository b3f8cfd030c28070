#!/usr/bin/env bash
# Usage: pyenv-pytest.sh LINK_DIR [pytest args...]
# Runs the pytest suite on the oldest and the newest CPython 3.9+ of the
# machine's pyenv. Those interpreters have no pytest of their own, so they
# borrow Debian's pure-Python pytest (and hypothesis) through a PYTHONPATH
# that holds only symlinks to those packages, built afresh in LINK_DIR.
# The oldest run proves the abi3 promise: the interpreter resolves every
# symbol of the module when it imports it.
set -euo pipefail

link_dir=$1; shift
here=$(cd "$(dirname "$0")" && pwd)
dist=/usr/lib/python3/dist-packages

if command -v pyenv >/dev/null 2>&1; then
  root=$(pyenv root)
else
  root=${PYENV_ROOT:-$HOME/.pyenv}
fi
if [[ ! -d $root/versions ]]; then
  echo "pyenv-pytest: SKIPPED the 3.9 and 3.13 runs: no pyenv interpreters ($root/versions missing)"
  exit 0
fi

# CPython versions the module supports (3.9 and later), by version number.
mapfile -t versions < <(
  for d in "$root"/versions/*/; do
    v=$(basename "$d")
    [[ $v =~ ^3\.([0-9]+)\.[0-9]+$ ]] && (( BASH_REMATCH[1] >= 9 )) \
      && [[ -x $d/bin/python3 ]] && echo "$v"
  done | sort -V)
if [[ ${#versions[@]} -eq 0 ]]; then
  echo "pyenv-pytest: SKIPPED the 3.9 and 3.13 runs: no CPython 3.9+ under $root/versions"
  exit 0
fi
oldest=${versions[0]}
newest=${versions[${#versions[@]}-1]}
[[ ${oldest%.*} == 3.9 ]] || echo "pyenv-pytest: note: no 3.9.x under pyenv; oldest is $oldest"
[[ ${newest%.*} == 3.13 ]] || echo "pyenv-pytest: note: no 3.13.x under pyenv; newest is $newest"

rm -rf "$link_dir"
mkdir -p "$link_dir"
shopt -s nullglob
for name in pytest _pytest py.py pluggy iniconfig packaging attr attrs tomli exceptiongroup \
            hypothesis _hypothesis_pytestplugin.py _hypothesis_ftz_detector.py sortedcontainers; do
  [[ -e $dist/$name ]] || { echo "pyenv-pytest: $dist/$name missing (run scripts/install-deps.sh)" >&2; exit 1; }
  ln -s "$dist/$name" "$link_dir/$name"
  # Metadata, so that pytest finds the hypothesis plugin through its entry point.
  [[ $name == *.py ]] && continue
  for meta in "$dist/$name"-*.dist-info "$dist/$name"-*.egg-info; do
    ln -sfn "$meta" "$link_dir/$(basename "$meta")"
  done
done

status=0
for v in $(printf '%s\n' "$oldest" "$newest" | uniq); do
  echo "=== pytest on pyenv CPython $v ==="
  PYTHONPATH=$link_dir PYTHONNOUSERSITE=1 PYTHONPYCACHEPREFIX=$link_dir.pycache \
    bash "$here/run-pytest.sh" "$root/versions/$v/bin/python3" "$@" || status=1
done
exit $status
