#!/bin/sh
# Fails when a native file includes a file of a module written after its own in
# tools/module_order.txt, naming the two files, or when a file of src/, shell/ or qlr-proto/ has
# no place there.
root=$1
cd "$root" || exit 1
find src shell qlr-proto -name '*.cpp' -o -name '*.hpp' | LC_ALL=C sort | awk -v order=tools/module_order.txt '
  function module_of(path,   stem, folder) {
    stem = path; sub(/\.[ch]pp$/, "", stem)
    if (stem in place) return stem
    folder = path; sub(/\/[^\/]*$/, "", folder)
    if ((folder "/*") in place) return folder "/*"
    return ""
  }
  BEGIN {
    n = 0
    while ((getline line < order) > 0) {
      sub(/#.*/, "", line); gsub(/[ \t]+/, "", line)
      if (line != "") place[line] = n++
    }
  }
  { files[$0] = 1; list[++count] = $0 }
  END {
    bad = 0
    for (i = 1; i <= count; i++) {
      f = list[i]; m = module_of(f)
      if (m == "") { print f ": no place in " order > "/dev/stderr"; bad = 1; continue }
      dir = f; sub(/\/[^\/]*$/, "", dir)
      while ((getline line < f) > 0) {
        if (line !~ /^[ \t]*#[ \t]*include[ \t]*"/) continue
        inc = line; sub(/^[^"]*"/, "", inc); sub(/".*$/, "", inc)
        target = ""
        if ((dir "/" inc) in files) target = dir "/" inc
        else if (inc in files) target = inc
        else if (("src/" inc) in files) target = "src/" inc
        if (target == "") continue
        t = module_of(target)
        if (t == "" || t == m) continue
        if (place[t] > place[m]) {
          print f " includes " target ": " t " comes after " m " in " order > "/dev/stderr"
          bad = 1
        }
      }
      close(f)
    }
    exit bad
  }'
