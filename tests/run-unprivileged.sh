#!/usr/bin/env bash
# Runs the fault, hostile-name and permission tests once more as an ordinary user: as root every
# permission check passes, so those tests prove nothing there.
#   tests/run-unprivileged.sh BUILD_DIR
# As root it creates the user "vurdtest" when missing (useradd) and runs the tests as that user;
# as an ordinary user the normal run already covers them. When no such user can be made or the build
# folder cannot be read by it, it says so and skips.
set -euo pipefail
BUILD=$(realpath "${1:?usage: run-unprivileged.sh BUILD_DIR}")
SRC=$(realpath "$(dirname "$0")/..")
if [ "$(id -u)" -ne 0 ]; then
    echo "run-unprivileged: already running as an ordinary user; nothing to repeat."
    exit 0
fi
USER_NAME=vurdtest
if ! id "$USER_NAME" >/dev/null 2>&1; then
    if ! useradd --system --no-create-home --shell /usr/sbin/nologin "$USER_NAME" 2>/dev/null; then
        echo "run-unprivileged: NOTICE: cannot create the user $USER_NAME; permission tests SKIPPED."
        exit 0
    fi
fi
run_as() { setpriv --reuid="$USER_NAME" --regid="$USER_NAME" --clear-groups -- "$@"; }
if ! run_as test -x "$BUILD/bin/pgp_gpg_test"; then
    echo "run-unprivileged: NOTICE: $USER_NAME cannot reach $BUILD/bin; permission tests SKIPPED."
    exit 0
fi
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vurd-unprivileged-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
chown "$USER_NAME:$USER_NAME" "$WORK"
chmod 700 "$WORK"
cd "$WORK"
env_user=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$WORK" TMPDIR="$WORK" LANG=C.UTF-8)
echo "run-unprivileged: as $USER_NAME ($(run_as id -u)):"
run_as "${env_user[@]}" "$BUILD/bin/pgp_gpg_test" \
    --gtest_filter='*Permission*:*WriteErrors*:*Stopped*:*Hostile*:*StoredNames*:*Damaged*:*BadRings*:*KeepsExisting*:*ReportChannel*'
run_as "${env_user[@]}" "$BUILD/bin/faults_test"
# The job folder's checks: who owns the folder and its files, and who may write to them.
run_as "${env_user[@]}" "$BUILD/bin/core_tests" --gtest_filter='JobFolderChoice.*:*PrivateTemporary*'
run_as "${env_user[@]}" "$BUILD/bin/runner_tests" --gtest_filter='*Forged*:*ReplacedFolder*:*OthersMayWrite*'
run_as "${env_user[@]}" "$BUILD/bin/batch_tests" --gtest_filter='*FromAPrivateFolder*'
run_as "${env_user[@]}" "$BUILD/bin/batch_tests" --gtest_filter='*Outcome*:*ReportChannel*:*Redirect*'
run_as "${env_user[@]}" "$BUILD/bin/pgp_unit_test" --gtest_filter='KeptListing.*'
run_as "${env_user[@]}" "$BUILD/bin/pgp_trust_test"
run_as "${env_user[@]}" "$BUILD/bin/pgp_pgp2_test" --gtest_filter='*InTurn*:*Backup*:*SecretRing*'
lookup_rc=0
run_as "${env_user[@]}" "$SRC/tests/pgp/lookup/private_net.sh" python3 "$SRC/tests/pgp/lookup/lookup_test.py" \
    "$BUILD/bin/pgp" || lookup_rc=$?
[ "$lookup_rc" -eq 0 ] || [ "$lookup_rc" -eq 77 ] || exit "$lookup_rc"
echo "run-unprivileged: passed."
