# Sourced by the scripts that build: a build as root leaves a root-owned build/ behind and runs the app as root.
# setup.sh calls sudo for apt-get on its own, so nothing else needs root.
if [ "$(id -u)" -eq 0 ] && [ "${JOVRIN_ALLOW_ROOT:-0}" != 1 ]; then
  echo "Run this as your own user, not as root or with sudo: the set-up calls sudo for apt-get by itself." >&2
  echo "(On a machine where only root builds, such as CI, set JOVRIN_ALLOW_ROOT=1.)" >&2
  exit 1
fi
