#!/bin/sh
# Fails when a program module includes a platform header; the platform lives in native/shell.
bad=$(grep -rnE '#include *[<"](gtk|gdk|glib|gio|webkit|webkit2|jsc|libayatana|libappindicator|gobject)[/.]' "$1/src" "$1/qlr-proto" 2>/dev/null)
if [ -n "$bad" ]; then
  echo "platform headers included from program modules:" >&2
  echo "$bad" >&2
  exit 1
fi
