#!/usr/bin/env bash
# Installs the build the package is made from into a temporary prefix, checks the
# Debian package that its workflow made (lintian must accept it), and has each installed program
# convert one file through its dialogue.
#
#   cmake --workflow --preset package && bash tests/install_test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/package-build
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Converts a small CR LF file with `program` in a fresh folder and checks what it wrote.
converts() {
  local program=$1 folder
  folder=$(mktemp -d -p "$work")
  printf 'one\r\ntwo\r\n' >"$folder/notes.txt"
  (cd "$folder" && printf '1\nnotes.txt\n2\n' | "$program" >dialogue.txt)
  grep -q 'Conversion complete!' "$folder/dialogue.txt"
  cmp "$folder/LinText.txt" <(printf 'one\ntwo\n')
  echo "converted with $program"
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
converts "$work/prefix/bin/corvale-txt"
[[ -f $work/prefix/share/bash-completion/completions/corvale-txt ]]
echo "bash completion: installed where bash-completion looks"
if command -v man >/dev/null; then
  [[ -z $(man --warnings -l "$work/prefix/share/man/man1/corvale-txt.1.gz" 2>&1 >/dev/null) ]]
  echo "manual page: installed, renders without a warning"
fi

package=$(echo build/package/*.deb)
if [[ ! -f $package ]]; then
  echo "no package in build/package: run cmake --workflow --preset package first" >&2
  exit 1
fi
dpkg-deb --info "$package" | grep -E 'Package|Version|Depends'
dpkg-deb -x "$package" "$work/root"
converts "$work/root/usr/bin/corvale-txt"
[[ -f $work/root/usr/share/bash-completion/completions/corvale-txt ]]

# lintian must find nothing to object to: no error and no warning.
if command -v lintian >/dev/null; then
  report=$(lintian "$package" 2>&1 | grep -v 'running with root privileges' || true)
  if grep -E '^[EW]: ' <<<"$report"; then
    echo "lintian objects to the package" >&2
    exit 1
  fi
  echo "lintian: no error, no warning"
else
  echo "lintian is not installed here: the package is not checked by it"
fi

# Where this may change the machine (as root, as in CI), install the package for real.
if [[ $(id -u) == 0 && ${CI:-} == true ]]; then
  dpkg -i "$package" >/dev/null
  converts /usr/bin/corvale-txt
  dpkg -r corvale-txt >/dev/null
fi
echo "install test: passed"
