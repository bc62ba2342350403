#!/bin/sh
# Runs a program with a Secret Service of its own: a new D-Bus session bus and gnome-keyring's
# secrets component, its login keyring created and unlocked with a throw-away password.
exec dbus-run-session -- sh -c '
  printf "test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$@"' sh "$@"
