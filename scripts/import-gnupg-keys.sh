#!/usr/bin/env bash
# Makes Vurd's key rings from an existing GnuPG home, so Vurd works with the keys you have.
#   scripts/import-gnupg-keys.sh [GNUPG_HOME] [PGP_DIR]
# GNUPG_HOME defaults to $GNUPGHOME or ~/.gnupg, PGP_DIR to $PGPPATH or ~/.pgp. Nothing in the
# GnuPG home is changed. Afterwards start Vurd with GNUPGHOME=GNUPG_HOME and PGPPATH=PGP_DIR.
set -euo pipefail
home="${1:-${GNUPGHOME:-$HOME/.gnupg}}"
pgpdir="${2:-${PGPPATH:-$HOME/.pgp}}"
pgpdir="${pgpdir%/}"

[ -d "$home" ] || { echo "No GnuPG home at $home" >&2; exit 1; }
mkdir -p "$pgpdir"
chmod 700 "$pgpdir"

ring() {  # RING: imports standard input into that ring with its own trust database
    gpg --homedir "$home" --batch --quiet --no-default-keyring --keyring "$pgpdir/$1.pgp" \
        --trustdb-name "$pgpdir/$1.trust" --import 2>/dev/null || true
}

gpg --homedir "$home" --batch --export | ring pubring
own=$(gpg --homedir "$home" --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" && !seen[$10]++ {print $10}' |
      while read -r f; do gpg --homedir "$home" --batch --with-colons --list-keys "$f" >/dev/null 2>&1 && echo "$f"; done)
[ -n "$own" ] && gpg --homedir "$home" --batch --export $own | ring secring
for t in pubring secring; do
    gpg --homedir "$home" --batch --export-ownertrust |
        gpg --homedir "$home" --batch --quiet --trustdb-name "$pgpdir/$t.trust" --import-ownertrust 2>/dev/null || true
done

pgp=""
for candidate in "$(dirname "$0")/../build/bin/pgp" /usr/local/libexec/vurd/pgp /usr/libexec/vurd/pgp; do
    [ -x "$candidate" ] && { pgp=$(realpath "$candidate"); break; }
done
[ -n "$pgp" ] && [ ! -e "$pgpdir/pgp" ] && ln -s "$pgp" "$pgpdir/pgp"

echo "Rings made in $pgpdir from $home."
echo "Start Vurd with:  GNUPGHOME=$home PGPPATH=$pgpdir vurd"
