#!/bin/sh
# Runs a program on a D-Bus session bus of its own, with nothing on it yet: the program brings
# the services it talks to.
exec dbus-run-session -- "$@"
