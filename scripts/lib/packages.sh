# install_missing TAG PACKAGE...: installs with apt-get (Debian) the packages
# that are not installed yet, through sudo when not run as root. A package
# that this release does not offer is skipped with a note.
install_missing() {
    local tag=$1
    shift
    local missing=() available=() sudo=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    echo "$tag: installing ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    for p in "${missing[@]}"; do
        if apt-cache show "$p" >/dev/null 2>&1; then
            available+=("$p")
        else
            echo "$tag: $p is not available, going on without it"
        fi
    done
    if ((${#available[@]})); then
        "${sudo[@]}" apt-get install -y -q --no-install-recommends "${available[@]}" </dev/null
    fi
}
