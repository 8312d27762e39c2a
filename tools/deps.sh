#!/bin/bash
# Installs the Debian packages that building and testing need, when run as
# root; otherwise names the missing ones.
set -u
needed=(cmake g++ make zlib1g-dev libgtest-dev)
missing=()
for p in "${needed[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
else
  echo "Missing Debian packages: ${missing[*]} (install them with apt-get)" >&2
  exit 1
fi
