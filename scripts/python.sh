#!/usr/bin/env bash
# Installs the Python package as a user does, with pip into a virtual
# environment that sees Debian's packages (build-python/venv), and runs its
# tests against that installed copy. The native command for the tests'
# comparisons comes from build/ (./scripts/test.sh builds it).
set -euo pipefail
cd "$(dirname "$0")/.."
python=${VOSSEL_PYTHON:-/usr/bin/python3}
[ -x "$python" ] || python=python3
venv=$PWD/build-python/venv
rm -rf build-python python/build python/vossel.egg-info
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --no-build-isolation --no-index -q ./python
# From another folder, so that nothing but the installed package is found.
cd build-python
VOSSEL_COMMAND=${VOSSEL_COMMAND:-$OLDPWD/build/vossel} \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider "$OLDPWD/python/tests"
