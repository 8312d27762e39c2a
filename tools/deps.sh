#!/bin/bash
# Installs the Debian packages that building and testing need, when run as
# root; otherwise names the missing ones and fails.
set -u
needed=(cmake g++ make zlib1g-dev libgtest-dev nlohmann-json3-dev
        python3-jsonschema)

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "tools/deps.sh: not a Debian system; make sure these are installed:" \
       "${needed[*]}" >&2
  exit 0
fi

missing=()
for p in "${needed[@]}"; do
  # A package removed but not purged still has a status entry: only
  # "install ok installed" counts.
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
      --no-install-recommends "${missing[@]}"
else
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
