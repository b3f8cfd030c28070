#!/usr/bin/env bash
# Installs the Debian packages the build and the test runs need. Silent when
# every package is already there; refreshes the package lists only when
# something has to be installed.
set -euo pipefail

packages=(
  cmake g++ make
  libsnappy-dev nlohmann-json3-dev python3-dev
  googletest libgtest-dev
  python3-pytest python3-hypothesis
  # the peers of the hot-path benchmark (batch decoder, envelope).
  python3-msgpack python3-snappy
  # pytest and hypothesis on interpreters older than 3.11 need these two.
  python3-tomli python3-exceptiongroup
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "install-deps: need root to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
