#!/bin/sh
# Keeps the rule that paths change between wide and narrow text only as
# UTF-8, in platform/path_text (never through the C or C++ locale): fails
# when a program or library of ours holds code that converts wide text
# through the locale. The compiler leaves a trace of every such conversion,
# also an implicit one (a std::wstring handed to a function that takes a
# std::filesystem::path): path::_S_convert<wchar_t> (path from wide text),
# path::_S_str_convert<wchar_t> (path::wstring()), the codecvt<wchar_t, char>
# facet behind those and std::wstring_convert, or the C library's
# multibyte functions.
#
# wx's own wxConvLibc is not looked for: wx's headers reach it for every
# narrow literal made a wxString, which is harmless for ASCII text; paths
# reach wx only as wide text (window/common/support_wx.h).
#
# Usage: wide_paths.sh FILE...  (executables, shared or static libraries,
# object files)
set -u
status=0
for file in "$@"; do
  found=$(nm -C "$file" 2>/dev/null | grep -E \
    -e '_S_convert<wchar_t>' -e '_S_str_convert<wchar_t' -e 'codecvt<wchar_t, char' -e 'wstring_convert' \
    -e ' (mbstowcs|wcstombs|mbsrtowcs|wcsrtombs|mbrtowc|wcrtomb|mbtowc|wctomb)(@|$)' |
    sed 's/^[0-9a-f ]*[A-Za-z] //' | sort -u)
  if [ -n "$found" ]; then
    echo "$file converts wide text through the locale (use platform/path_text.h):"
    echo "$found" | sed 's/^/  /'
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "no conversion of wide text through the locale in $# file(s)"
exit "$status"
