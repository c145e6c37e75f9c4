#!/usr/bin/env bash
# make-devdb-bk6 --installation: a checkout's certificate database and the
# mail outbox that its velmar.ini names (read as the program reads it) stay
# out of the new installation; every other file is copied, a file named
# "outbox" that is not the outbox included. Each case runs on a copy of the
# scripts and the data. Run from the repository root:
#   make_devdb_bk6_installation_state.sh WORK_FOLDER PYTHON3
set -u
work=$1
python=$2
failed=0
# One case: the name, the velmar.ini lines that name the outbox (in place of
# the bundled one), the files made in the checkout's data/, those that must
# not be in the new installation, and those that must.
check() {
  local name=$1 lines=$2 made=$3 absent=$4 present=$5
  local checkout="$work/$name/checkout" new="$work/$name/new"
  mkdir -p "$checkout/data/ccert_db"
  cp -r scripts data "$checkout/"
  echo rows > "$checkout/data/ccert_db/engineering_ccert.sqlite"
  if [ -n "$lines" ]; then
    grep -v '^VELMAR_MAIL_OUTBOX=' data/velmar.ini > "$checkout/data/velmar.ini"
    printf '%b' "$lines" >> "$checkout/data/velmar.ini"
  fi
  for file in $made; do
    mkdir -p "$(dirname "$checkout/data/$file")"
    echo mail > "$checkout/data/$file"
  done
  if ! "$python" "$checkout/scripts/make-devdb-bk6" --cram-frames 512 --installation "$new" >/dev/null; then
    echo "$name: make-devdb-bk6 failed"
    failed=1
    return
  fi
  for file in velmar.ini $present; do
    [ -e "$new/$file" ] || { echo "$name: $file was not copied"; failed=1; }
  done
  for file in ccert_db $absent; do
    [ ! -e "$new/$file" ] || { echo "$name: $file was copied"; failed=1; }
  done
}
rm -rf "$work"
# The bundled velmar.ini names "outbox".
check bundled "" "outbox" "outbox" ""
# Another name: that file stays out, and "outbox" is an ordinary file.
check named 'VELMAR_MAIL_OUTBOX=mail.txt\n' "mail.txt outbox" "mail.txt" "outbox"
# Commented lines do not count, blanks around the name and the value are
# trimmed, the first assignment counts, and a relative path may lead into a
# folder.
check first '# VELMAR_MAIL_OUTBOX=commented.txt\n  VELMAR_MAIL_OUTBOX = mail/box.txt \nVELMAR_MAIL_OUTBOX=later.txt\n' \
  "commented.txt mail/box.txt later.txt outbox" "mail/box.txt" "commented.txt later.txt outbox mail"
exit "$failed"
