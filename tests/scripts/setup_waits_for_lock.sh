#!/usr/bin/env bash
# setup.sh meets a package lock held by another run: it says it waits, tries
# again and goes on; an error that is not the lock still fails at once.
set -euo pipefail
setup="$1"
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT

# Every package is missing; apt-get fails on the lock until its count runs out.
cat >"$fake/dpkg-query" <<'SH'
#!/bin/sh
exit 1
SH
cat >"$fake/apt-get" <<'SH'
#!/usr/bin/env bash
count=$(cat "$FAKE_DIR/locked" 2>/dev/null || echo 0)
if ((count > 0)); then
  echo $((count - 1)) >"$FAKE_DIR/locked"
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)" >&2
  exit 100
fi
if [[ -e "$FAKE_DIR/broken" ]]; then echo "E: Unable to locate package nosuch" >&2; exit 100; fi
echo "$*" >>"$FAKE_DIR/ran"
SH
printf '#!/bin/sh\nexec "$@"\n' >"$fake/sudo"
chmod +x "$fake"/*

run() { FAKE_DIR="$fake" PATH="$fake:$PATH" KESTRO_APT_LOCK_WAIT=0 "$setup"; }

echo 3 >"$fake/locked"
output=$(run 2>&1) || { echo "setup failed while the lock was held: $output"; exit 1; }
grep -q "Waiting for another package manager run" <<<"$output" || { echo "no waiting line: $output"; exit 1; }
[[ $(grep -c "Waiting for" <<<"$output") -eq 1 ]] || { echo "the waiting line is said more than once: $output"; exit 1; }
grep -q "^update" "$fake/ran" && grep -q "^install" "$fake/ran" || { echo "apt-get did not go on: $(cat "$fake/ran")"; exit 1; }

touch "$fake/broken"
if output=$(run 2>&1); then echo "setup passed over an error that is not the lock"; exit 1; fi
grep -q "Waiting for" <<<"$output" && { echo "setup waited on an error that is not the lock: $output"; exit 1; }

# A user who is not root, on a machine without sudo, is told what to do
# instead of meeting "sudo: command not found".
nosudo=$(mktemp -d)
trap 'rm -rf "$fake" "$nosudo"' EXIT
for tool in bash env grep mktemp tee rm sleep cat; do ln -s "$(command -v "$tool")" "$nosudo/$tool"; done
cp "$fake/dpkg-query" "$fake/apt-get" "$nosudo/"
printf '#!/bin/sh\necho 1000\n' >"$nosudo/id"
chmod +x "$nosudo/id"
if output=$(FAKE_DIR="$fake" PATH="$nosudo" "$setup" 2>&1); then echo "setup passed without root and sudo"; exit 1; fi
grep -q "run this script as root, or install sudo" <<<"$output" || { echo "no advice without sudo: $output"; exit 1; }
echo "ok"
