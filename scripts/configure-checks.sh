# Sourced by the library build scripts. A library's CMake configure checks hundreds of things about the compiler
# and the C library, one compile at a time (libarchive's took 86 of the 143 seconds of building it for Windows).
# The answers depend only on the library's version, the compiler, the C library and the options asked for, so
# they are kept under that key: in cmake/configure-checks/ for Debian 12's toolchains (part of the project), in
# .cache for any other. A configure that starts from answers for its key (cmake -C) checks only what they lack;
# any other configures in full and keeps its answers in .cache for the next time.
#
#   configure_with_kept_checks NAME TARGET KEY -- CMAKE-ARGUMENTS...   (with -B BUILD-FOLDER among them)

# The upstream versions of Debian packages (a security update of the C library answers the checks alike).
package_versions() { dpkg-query -W -f='${Package} ${source:Upstream-Version}; ' "$@" 2>/dev/null | sed 's/; $//' || echo unknown; }

configure_with_kept_checks() {
  local name=$1 target=$2 key=$3 folder="" kept="" file argument
  shift 4
  local arguments=("$@") next=0
  for argument in "${arguments[@]}"; do
    [ "$next" = 1 ] && folder=$argument && break
    [ "$argument" = -B ] && next=1
  done
  # The options too (with this checkout's folder left out): another option can ask other questions.
  key="$key; options $(printf '%s\n' "${arguments[@]}" | sed "s|$top|<top>|g" | md5sum | cut -c1-12)"
  local repository=$top/cmake/configure-checks/$name-$target.cmake cached=$top/.cache/$target/$name-checks.cmake
  for file in "$repository" "$cached"; do
    if [ -f "$file" ] && [ "$(head -n1 "$file")" = "# key: $key" ]; then
      kept=$file
      break
    fi
  done
  cmake ${kept:+-C "$kept"} "${arguments[@]}" || return 1
  [ -n "$kept" ] && return 0
  # The answers as the cache holds them, less CMake's own entries and those naming a folder of this machine.
  mkdir -p "$(dirname "$cached")"
  {
    echo "# key: $key"
    echo "# $name's configure answers for this key (scripts/configure-checks.sh keeps them)."
    grep -E '^[A-Za-z][A-Za-z0-9_]*:INTERNAL=' "$folder/CMakeCache.txt" |
      grep -vE -- '-ADVANCED:|^CMAKE_|^FIND_PACKAGE_MESSAGE_|^_' | grep -vF -e "$top" -e "$folder" |
      sed -E 's/[\\"$]/\\&/g; s/^([^:]+):INTERNAL=(.*)$/set(\1 "\2" CACHE INTERNAL "")/'
  } >"$cached"
}
