#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Vurd needs.
# Idempotent and quiet when everything is present already. konsole, the one terminal of the
# terminal tests that brings in much (110 packages, 136 MB), is left to
# scripts/install-konsole.sh; without it that test skips konsole with a notice.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
    libgtest-dev googletest libgmock-dev libbenchmark-dev
    gnupg gnupg1 xterm fonts-dejavu-core python3 libgcrypt20-dev libssl-dev libsodium-dev zlib1g-dev libbz2-dev
    gnome-terminal xfce4-terminal lxterminal kitty alacritty dbus dbus-x11
    xvfb xdotool xclip x11-utils
    clang libclang-rt-dev clang-format
    strace imagemagick libx11-dev libxdamage-dev
    dpkg-dev lintian desktop-file-utils appstream man-db librsvg2-bin
    python3 python3-pyatspi python3-xlib at-spi2-core dbus-daemon dbus-x11 dunst
    qt6-wayland weston wl-clipboard foot
    sks openssl
    locales gnupg-l10n gnupg1-l10n
)
[ "${VURD_DEPS_EXTRA:-}" ] && read -r -a extra <<<"$VURD_DEPS_EXTRA" && packages+=("${extra[@]}")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq -o DPkg::Lock::Timeout=300 --no-install-recommends "${missing[@]}" >/dev/null
