#!/usr/bin/env bash
# The Debian package as a station installs it: packs the build as it is
# (cpack, the package target's own step), has lintian check it, unpacks it
# into a scratch folder and runs the unpacked programs there: --version, the
# station lookup of an installed program, mkstation and a production run.
#
# usage: run_package_check.sh CPACK BUILD-DIR VERSION CMAKE SOURCE-DIR
set -u
cpack=$1 build=$2 version=$3 cmake=$4 source=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL $*"
    failed=1
}

deb=$work/pkg/mptool_${version}_amd64.deb
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 || [ ! -f "$deb" ]; then
    cat "$work/cpack.log"
    echo "FAIL cpack did not write $deb"
    exit 1
fi

# No error and no warning: what remains is fixed, or overridden with its
# reason in the package's lintian overrides.
if ! lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
    cat "$work/lintian.log"
    fail "lintian"
fi

root=$work/root
dpkg-deb -x "$deb" "$root" || { echo "FAIL dpkg-deb -x"; exit 1; }
for f in usr/bin/mptool usr/bin/mpcli usr/bin/mkstation usr/lib/mptool/RSA/DLL_RSA.dll \
         usr/share/man/man1/mpcli.1.gz usr/share/man/man1/mptool.1.gz usr/share/man/man1/mkstation.1.gz \
         usr/share/bash-completion/completions/mpcli usr/share/applications/mptool.desktop \
         usr/share/doc/mptool/copyright usr/share/doc/mptool/changelog.gz; do
    [ -e "$root/$f" ] || fail "the package holds no /$f"
done

# Nothing of the build tree or of the user's own settings may reach in.
bin=$root/usr/bin
run() { env -u MPTOOL_HOME -u MPTOOL_PLATFORM XDG_CONFIG_HOME="$work/config" HOME="$work/home" "$@"; }

out=$(run "$bin/mpcli" --version) || fail "mpcli --version"
[[ $out == "mpcli $version "* ]] || fail "mpcli --version says '$out'"

# An installed program has no station of its own: it says how to name one.
run "$bin/mpcli" scan >"$work/nostation.out" 2>&1
status=$?
[ $status -eq 2 ] || fail "mpcli scan without a station folder: exit $status, not 2"
grep -q "no station folder is set" "$work/nostation.out" || { cat "$work/nostation.out"; fail "no station: no clear message"; }

station=$work/station
run "$bin/mkstation" "$station" --drives 2 >"$work/mkstation.log" 2>&1 || { cat "$work/mkstation.log"; fail "mkstation"; }
[ -f "$station/RSA/DLL_RSA.dll" ] || fail "mkstation installed no signing library into the station"

# Named once with mptool --station, found by mpcli without MPTOOL_HOME.
run "$bin/mptool" --station "$station" >"$work/station.log" 2>&1 || { cat "$work/station.log"; fail "mptool --station"; }
run "$bin/mpcli" scan >"$work/scan.out" 2>&1 || { cat "$work/scan.out"; fail "mpcli scan on the remembered station"; }
grep -q "^Devices: 2" "$work/scan.out" || { cat "$work/scan.out"; fail "the remembered station's scan"; }

if ! run env MPTOOL_HOME="$station" "$bin/mpcli" run >"$work/run.out" 2>&1; then
    cat "$work/run.out"
    fail "mpcli run on the unpacked program"
fi
[ "$(grep -c " PASS " "$work/run.out")" -eq 2 ] || { cat "$work/run.out"; fail "the run did not pass both drives"; }

# A tree built outside git says so instead of naming a commit.
mkdir -p "$work/nogit"
"$cmake" -DSOURCE_DIR="$work/nogit" -DOUT="$work/nogit/BuildCommit.h" -P "$source/cmake/BuildCommit.cmake"
grep -q '^#define MPTOOL_BUILD_COMMIT ""$' "$work/nogit/BuildCommit.h" || fail "a build outside git names a commit"

[ $failed -eq 0 ] && echo "package check passed: $(basename "$deb")"
exit $failed
