// The one place where a path changes between its forms: wide text (UTF-32
// wchar_t, as the program carries paths), the file system's bytes (a narrow
// string or std::filesystem::path) and the settings store's UTF-16.
//
// File names are UTF-8 by convention, and that is how they are read and
// written here, whatever the C or C++ locale says: std::filesystem converts
// wide text through the global C++ locale ("C" unless someone sets it, so a
// path(std::wstring) with "✓" throws), and mbstowcs, wxConvLibc and friends
// through the C locale, which is "C" again under LANG unset. Nothing else in
// the program may turn a path into text or text into a path.
//
// A name that is not valid UTF-8 is still a name: each byte of an invalid
// sequence becomes the lone surrogate U+DC80..U+DCFF in the wide form (as
// Python's "surrogateescape" does) and turns back into the same byte when
// narrowed, so such a file can be opened, copied and written beside. Text
// shown to a person or written into a report goes through DisplayPath (or
// the text conversions of text.h), where such a byte reads as U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// File-system bytes to a wide path: valid UTF-8 decodes as text, every other
// byte becomes U+DC00 plus the byte.
std::wstring WidenPath(std::string_view bytes);

// A wide path to file-system bytes: UTF-8, and U+DC80..U+DCFF back to the byte
// each stands for. A character no name can hold (another lone surrogate, a
// value beyond U+10FFFF) becomes U+FFFD.
std::string NarrowPath(std::wstring_view path);

// The same to and from std::filesystem::path, whose narrow form holds the
// bytes as they are (never use path(std::wstring) or path::wstring()).
std::filesystem::path ToFsPath(std::wstring_view path);
std::wstring FromFsPath(const std::filesystem::path& path);

// A wide path as text to show or to write into a report: each escaped byte
// becomes U+FFFD, so a widget or a UTF-8 file is never handed a lone
// surrogate.
std::wstring DisplayPath(std::wstring_view path);

// A wide path to UTF-16LE bytes (the settings store's strings) and back,
// keeping the escaped bytes as their lone surrogate units, as Windows keeps
// unpaired units in a name; everything else as WideToUtf16Le and
// Utf16LeToWide.
std::string PathToUtf16Le(std::wstring_view path);
std::wstring Utf16LeToPath(std::string_view bytes);

// True when the wide path holds an escaped byte (a name that is not UTF-8).
bool HasEscapedBytes(std::wstring_view path);

}  // namespace platform
