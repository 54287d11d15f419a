# Sourced by the deps scripts: apt_install_missing NAME PACKAGE... installs, through apt-get, the
# packages dpkg does not list as installed, adding any foreign architecture (":i386", ":arm64")
# they need first; root installs directly, anyone else through sudo.
apt_install_missing() {
  local name=$1
  shift
  local sudo=()
  if [ "$(id -u)" != 0 ]; then
    sudo=(sudo)
  fi

  # A name without an architecture means the host's (or "all"): with the arm64 or i386 build of
  # the same library installed beside it, dpkg-query lists both.
  local native missing=() p want
  native=$(dpkg --print-architecture)
  for p in "$@"; do
    want="$native|all"
    [[ $p == *:* ]] && want=${p##*:}
    dpkg-query -W -f='${Status} ${Architecture}\n' "$p" 2>/dev/null |
      grep -Eqx "install ok installed ($want)" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  echo "$name: installing ${missing[*]}"
  local arch
  for arch in $(printf '%s\n' "${missing[@]}" | sed -n 's/.*:\([a-z0-9]*\)$/\1/p' | sort -u); do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      "${sudo[@]}" dpkg --add-architecture "$arch"
    fi
  done
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}
