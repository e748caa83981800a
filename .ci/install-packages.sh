#!/bin/sh
# Installs the Debian packages this package builds, tests and runs with
# (.ci/packages.txt). Root needs no sudo (a fresh container or cloud image
# has none); any other user goes through sudo.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2046
$SUDO apt-get install -y -qq $(cat .ci/packages.txt) >/dev/null
