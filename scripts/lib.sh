# Shared by the scripts: the Debian packages the project needs, installed when missing.
# shellcheck shell=bash

QUARROW_PACKAGES=(
  g++ make cmake
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev
  libsqlite3-dev pkg-config libcanberra-dev sound-theme-freedesktop dbus fonts-dejavu-core
  libgmime-3.0-dev
  desktop-file-utils appstream dpkg-dev xvfb xdotool trayer
  dovecot-pop3d dovecot-imapd openssl ca-certificates
  qtkeychain-qt6-dev libgsasl-dev gnome-keyring libsecret-tools python3
  systemd
)

# Installs every package of QUARROW_PACKAGES that is not installed yet.
quarrow_install_packages() {
  local missing=() pkg
  for pkg in "${QUARROW_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures and builds into build/ below the repository: everything, or only the
# targets named after the folder.
quarrow_build() {
  local top=$1
  shift
  cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  if [ $# -gt 0 ]; then
    local targets=()
    for t in "$@"; do targets+=(--target "$t"); done
    cmake --build "$top/build" -j"$(nproc)" "${targets[@]}"
  else
    cmake --build "$top/build" -j"$(nproc)"
  fi
}
