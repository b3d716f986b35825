# SPDX-License-Identifier: MIT
# Sourced by tools/bootstrap and tools/test: installs those of the Debian
# packages named that are missing, with sudo unless already root.  Without
# their recommends: systemd-container's would put a name-service module
# (libnss-mymachines) in every process of the host; whatever a step needs is
# named.
install_missing() {
    local missing=() p sudo=""
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
}

# What building and running the command takes: netbase is /etc/services,
# the default services file, which a minimal Debian lacks.
command_packages=(g++ cmake make netbase)
